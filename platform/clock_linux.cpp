/*
 * Implements the real clock on the POSIX clocks; the tick derives from the monotonic clock, so
 * changes to the wall time do not disturb intervals.
 */
#include "platform/clock.h"

#include <ctime>

namespace krv::platform {
namespace {

class SystemClock final : public Clock {
 public:
  // The cast keeps the low 32 bits, so the tick restarts at 0 after about 49.7 days.
  uint32_t tickMs() const override { return static_cast<uint32_t>(monotonicNs() / 1'000'000); }

  int64_t monotonicNs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  uint32_t secondsSince1970() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
  }

  LocalTime localTime(uint32_t seconds) const override {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&t, &parts);
    LocalTime lt;
    // struct tm counts years from 1900 and months from 0.
    lt.year = parts.tm_year + 1900;
    lt.month = parts.tm_mon + 1;
    lt.day = parts.tm_mday;
    lt.hour = parts.tm_hour;
    lt.minute = parts.tm_min;
    lt.second = parts.tm_sec;
    lt.weekday = parts.tm_wday;
    lt.yearDay = parts.tm_yday;
    return lt;
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace krv::platform
