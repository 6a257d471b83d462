/*
 * Builds one scrape's page: page() holds the lock while gather() collects the stored, live and
 * link figures and renderMetrics turns them into text.
 */
#include "tools/krvexporter/exporter.h"

#include "tools/krvexporter/metrics_page.h"

namespace krv::exporter {

std::string exporterVersion() { return KRV_EXPORTER_VERSION; }

Exporter::Exporter(uint32_t cabinetId, std::string name, bool hearLink) : cabinetId_(cabinetId), name_(std::move(name)) {
  if (hearLink) link_ = std::make_unique<LinkWatch>(cabinetId);
}

// Takes no lock itself: live_ keeps its connection between calls, so calls must not overlap.
CabinetFigures Exporter::gather() {
  CabinetFigures f;
  f.cabinetId = cabinetId_;
  f.name = name_;
  f.stored = readStoredFigures();
  live_.read(f.input, f.motion);
  if (link_) f.link = link_->figures();
  return f;
}

std::string Exporter::page() {
  std::lock_guard lock(mutex_);
  return renderMetrics(gather(), exporterVersion());
}

}  // namespace krv::exporter
