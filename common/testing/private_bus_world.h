// A test world whose servers run on a private bus, for the tests, samples and benchmarks
// that reach a server through the bus. The settings a server reads at its start are
// written first, then startBus(): a server the bus starts by activation finds them. The
// bus, and every server it started, stops before the world is removed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"

namespace krv::testkit {

class PrivateBusWorld {
 public:
  PrivateBusWorld() = default;
  ~PrivateBusWorld() { stopBus(); }
  PrivateBusWorld(const PrivateBusWorld&) = delete;
  PrivateBusWorld& operator=(const PrivateBusWorld&) = delete;

  void startBus(PrivateBus::Users users = PrivateBus::Users::Own) { bus_ = std::make_unique<PrivateBus>(users); }
  // Stops the bus and its servers: nothing answers at the bus address from now on.
  void stopBus() { bus_.reset(); }
  bool busOk() const { return bus_ && bus_->ok(); }

  TestWorld& world() { return world_; }
  const TestWorld& world() const { return world_; }

 private:
  TestWorld world_;
  std::unique_ptr<PrivateBus> bus_;
};

// Waits for a condition another process brings about, looking every `stepMs` (bounded).
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000, int stepMs = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return condition();
}

}  // namespace krv::testkit
