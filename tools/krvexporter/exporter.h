// One cabinet's exporter: gathers the figures for each scrape and renders the page.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tools/krvexporter/cabinet_figures.h"
#include "tools/krvexporter/link_watch.h"

namespace krv::exporter {

class Exporter {
 public:
  // `hearLink`: also listen to the link's broadcasts (off for a one-shot page).
  Exporter(uint32_t cabinetId, std::string name, bool hearLink);
  // The page for one scrape. Scrapes take turns on the exporter's own lock, which no
  // other process ever waits for.
  std::string page();
  CabinetFigures gather();
  const LinkWatch* linkWatch() const { return link_.get(); }

 private:
  const uint32_t cabinetId_;
  const std::string name_;
  std::mutex mutex_;
  LiveReader live_;
  std::unique_ptr<LinkWatch> link_;
};

std::string exporterVersion();

}  // namespace krv::exporter
