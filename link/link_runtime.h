// One running link engine: the socket, the engine and its three threads (the
// KRV_NET_EVENT counter, the receiver and the 200 ms ticker). Stopping is orderly and
// immediate: each thread waits without a time limit on its work and on a wake-up of its
// own (a private named event beside KRV_NET_EVENT, an eventfd beside the socket, the
// condition variable), the destructor raises every wake-up and joins the threads, so
// none is cut off while it holds the engine lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "link/link_engine.h"
#include "link/udp_transport.h"
#include "platform/events.h"

namespace krv::link {

class LinkRuntime {
 public:
  LinkRuntime();
  ~LinkRuntime();
  LinkRuntime(const LinkRuntime&) = delete;
  LinkRuntime& operator=(const LinkRuntime&) = delete;

  LinkEngine& engine() { return *engine_; }
  int startCode() const { return startCode_; }
  // Runs a tick at once.
  void update();
  // KRV_NET_EVENT signals counted so far.
  uint32_t eventCount() const { return eventCounter_.load(); }

 private:
  class Signals;
  void eventCountLoop();
  void receiveLoop();
  void tickLoop();

  std::unique_ptr<Signals> signals_;
  std::unique_ptr<platform::NamedEvent> stopEvent_;  // this object's own: wakes the counter
  std::unique_ptr<UdpTransport> transport_;
  std::unique_ptr<LinkEngine> engine_;
  int startCode_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> eventCounter_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool updateRequested_ = false;
  std::thread eventThread_, receiveThread_, tickThread_;
};

}  // namespace krv::link
