// The software watchdog a game arms and must pulse within every timeout period. When a
// period ends without a pulse the timer stops and the expiry handler runs, outside every
// lock: on the watchdog's own expiry thread in the server (so that a caller stopping the
// timer never waits for an expiry in progress), or inline on the timer's tick when the
// timer is driven by a ManualClock in tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/periodic_timer.h"

namespace krv::input {

inline constexpr int32_t kWatchdogDefaultTimeoutMs = 3000;
inline constexpr int32_t kWatchdogMinTimeoutMs = 10;
inline constexpr int32_t kErrorWatchdogTimeout = 81;

class Watchdog {
 public:
  struct Options {
    bool expiryOnOwnThread = true;
  };

  Watchdog(platform::Clock& clock, std::function<void()> onExpiry, Options options);
  ~Watchdog();  // shutdown()
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // SetWatchdogTimerTimeout: below 10 ms nothing changes and 81 is returned. Otherwise
  // the watchdog is re-armed with that period, counted as pulsed; 81 when the timer
  // cannot start. 0 on success.
  int32_t setTimeout(int32_t millis);
  int32_t enable();  // setTimeout with the remembered timeout
  void disable();    // stops the timer, clears the pulsed flag
  void pulse();
  // Attach and Detach: disarmed, timeout back to 3000 ms.
  void restoreDefault();
  // Stops the timer and ends the expiry thread after the expiries already due have run.
  // The watchdog stays usable meanwhile, as the expiry disarms it through its owner.
  void shutdown();

  int32_t timeoutMs() const;
  bool armed() const;
  int expiries() const;

 private:
  void tick(uint64_t generation);
  void expiryLoop();
  void stopTimerLocked();

  platform::Clock& clock_;
  std::function<void()> onExpiry_;
  Options options_;

  std::mutex control_;  // serialises arming and disarming (never taken by the tick)
  mutable std::mutex mutex_;  // the state the tick reads
  std::unique_ptr<platform::PeriodicTimer> timer_;
  uint64_t generation_ = 0;
  bool armed_ = false;
  bool pulsed_ = false;
  int32_t timeoutMs_ = kWatchdogDefaultTimeoutMs;
  int expiries_ = 0;

  std::condition_variable expiryWake_;
  int pendingExpiries_ = 0;
  bool stopping_ = false;
  std::thread expiryThread_;
};

}  // namespace krv::input
