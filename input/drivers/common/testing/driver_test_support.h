// Small helpers the board driver tests share.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "input/drivers/input_driver.h"

namespace krv::input::testing {

// Waits for an effect of a driver's own thread, a bounded time. The bound only limits a
// failing test: a reader thread on a pseudo-terminal was seen to need more than 5 s under a
// fully loaded machine (the whole suite in parallel), so it is generous.
inline bool eventually(const std::function<bool()>& done, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A record the caller hands to InitInput, as the server does.
inline InputState callerRecord() {
  InputState s{};
  s.valid = 1;
  return s;
}

}  // namespace krv::input::testing
