/*
 * Decides by polling whether a reset is due. check() updates the idle count under the mutex, then
 * tests idle time, hour and the ages of the two stored times in turn. Once the hour matches, the
 * idle count restarts whatever the ages say, so the next verdict needs another ten quiet minutes.
 */
#include "input/server/watchdog/daily_reset.h"

#include "common/settings.h"

namespace krv::input {
namespace {

// True when the stored time is absent or at least `minAge` (or more than it, when
// `strictly`) seconds old.
bool oldEnough(const char* name, int64_t now, bool strictly) {
  uint32_t stored = 0;
  if (readSetting(kRootKey, name, nullptr, &stored) != kSettingsOk) return true;
  // Signed arithmetic makes a stored time in the future a negative age, which counts as too
  // recent.
  int64_t age = now - static_cast<int64_t>(stored);
  return strictly ? age > kDailyResetMinAgeSeconds : age >= kDailyResetMinAgeSeconds;
}

}  // namespace

bool DailyReset::check(bool activity) {
  uint32_t now = clock_.tickMs();
  uint32_t idleStart;
  {
    std::lock_guard lock(mutex_);
    if (activity || !checked_ || now - lastCheck_ > kDailyResetCheckGapMs) idleStart_ = now;
    checked_ = true;
    lastCheck_ = now;
    idleStart = idleStart_;
  }
  if (activity || now - idleStart <= kDailyResetIdleMs) return false;
  const uint32_t seconds = clock_.secondsSince1970();
  const int64_t offset = static_cast<int32_t>(readDword(kRootKey, "ClockOffset", 0));
  const int hour = clock_.localTime(static_cast<uint32_t>(seconds + offset)).hour;
  if (hour != static_cast<int>(readDword(kRootKey, "ResetHour", kDefaultResetHour))) return false;
  const bool due = oldEnough("ResetTime", seconds, true) && oldEnough("BootupTime", seconds, false);
  {
    std::lock_guard lock(mutex_);
    idleStart_ = now;
  }
  return due;
}

}  // namespace krv::input
