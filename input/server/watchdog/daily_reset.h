// The daily reset: once the cabinet has idled ten minutes in attract mode, at the hour of
// ResetHour (local time plus ClockOffset), at most once per two hours and never within
// two hours of a boot. The caller checks that the server is in normal mode with volume
// mode ATTRACT, and runs the reset when check() says so.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace krv::input {

inline constexpr uint32_t kDailyResetIdleMs = 600000;
inline constexpr uint32_t kDailyResetCheckGapMs = 15000;
inline constexpr int64_t kDailyResetMinAgeSeconds = 7200;
inline constexpr uint32_t kDefaultResetHour = 4;

class DailyReset {
 public:
  explicit DailyReset(platform::Clock& clock) : clock_(clock) {}
  // activity: a coin was dropped (restarts the idle time). True when a reset without
  // reboot is due now.
  bool check(bool activity);

 private:
  platform::Clock& clock_;
  std::mutex mutex_;  // the idle bookkeeping
  bool checked_ = false;
  uint32_t lastCheck_ = 0;
  uint32_t idleStart_ = 0;
};

}  // namespace krv::input
