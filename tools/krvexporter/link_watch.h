// The link as the exporter hears it: a socket bound to the link interface's broadcast
// address on the link port, so it receives the cabinets' broadcasts (list, status, slots)
// and never a datagram addressed to this cabinet, which stays with the console's or the
// game's own link object. It never sends. A thread keeps, per node heard, its cabinet ID
// and when it was last heard; a scrape takes a copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/wire.h"
#include "tools/krvexporter/cabinet_figures.h"

namespace krv::exporter {

// What the datagrams heard so far say; fed by LinkWatch, also by tests directly.
class LinkHearing {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a cabinet counts as present after its last datagram (the link's own timeout).
  static constexpr std::chrono::milliseconds kPresence{5000};

  LinkHearing(link::NodeId ownNode, uint32_t ownCabinetId) : ownNode_(ownNode), ownCabinetId_(ownCabinetId) {}
  // One received datagram; anything that is not a link datagram is ignored.
  void heard(const uint8_t* data, size_t length, Clock::time_point now);
  LinkFigures figures(Clock::time_point now) const;

 private:
  struct Node {
    uint8_t cabinetId = 0;
    Clock::time_point last;
  };
  const link::NodeId ownNode_;
  const uint32_t ownCabinetId_;
  mutable std::mutex mutex_;  // held only to update or copy the table
  std::map<link::NodeId, Node> nodes_;
  Clock::time_point ownLast_{};
  bool ownHeard_ = false;
  link::StatusPayload ownStatus_{};
};

class LinkWatch {
 public:
  // Chooses the link's interface (KrvNetInterface) as the link does and starts listening;
  // listening() is false when there is none or the port cannot be bound (`reason` says).
  explicit LinkWatch(uint32_t cabinetId);
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

  bool listening() const { return fd_ >= 0; }
  const std::string& reason() const { return reason_; }
  LinkFigures figures() const;

 private:
  void run();
  int fd_ = -1, wakeFd_ = -1;
  std::string reason_;
  std::unique_ptr<LinkHearing> hearing_;
  std::thread thread_;
};

}  // namespace krv::exporter
