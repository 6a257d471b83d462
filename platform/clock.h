// Time as the cabinet sees it: a wrapping 32-bit millisecond tick for intervals,
// whole seconds since 1970 (UTC) for stored times, and the local calendar time.
// Code takes a Clock& so tests can hand it a ManualClock they advance themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace krv::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
  int yearDay = 0;  // 0..365
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32 like the system tick.
  virtual uint32_t tickMs() const = 0;
  // Monotonic nanoseconds, the base of tickMs, for absolute deadlines.
  virtual int64_t monotonicNs() const = 0;
  // Seconds since 1 January 1970 UTC, truncated to 32 bits as stored times are.
  virtual uint32_t secondsSince1970() const = 0;
  // Calendar time in the cabinet's local zone for a given UTC time.
  virtual LocalTime localTime(uint32_t secondsSince1970) const = 0;

  LocalTime localNow() const { return localTime(secondsSince1970()); }
};

// The process's real clock (steady clock for the tick, system clock and the
// local zone for wall time).
Clock& systemClock();

// A clock that only moves when a test says so. Tick and wall time advance together.
// Local time is UTC plus a fixed offset, so tests do not depend on the machine's zone.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint32_t startSeconds = 1'700'000'000u, uint32_t startTick = 1000u);

  uint32_t tickMs() const override;
  int64_t monotonicNs() const override;
  uint32_t secondsSince1970() const override;
  LocalTime localTime(uint32_t secondsSince1970) const override;

  // Moves both the tick and the wall time forward. Periodic callbacks that fall due on
  // the way run first, in deadline order, each with the clock standing at its deadline;
  // then the listeners run once with the final time.
  void advanceMs(uint64_t ms);
  // Sets the wall time without moving the tick (a clock change).
  void setSeconds(uint32_t secondsSince1970);
  void setUtcOffsetSeconds(int32_t offset);

  // Called after every advance with the new monotonic time; timers driven by this
  // clock register here. Returns an id for removeListener.
  int addListener(std::function<void(int64_t nowNs)> listener);
  void removeListener(int id);

  // A callback run inside advanceMs at every `periodNs` from now (the first one period
  // ahead). Timers driven by this clock register here. May be removed from inside the
  // callback. Returns an id for removePeriodic.
  int addPeriodic(int64_t periodNs, std::function<void()> callback);
  void removePeriodic(int id);

 private:
  struct Periodic {
    int id;
    int64_t periodNs;
    int64_t nextNs;
    // Shared, so a due callback is taken out of the lock without copying (allocating) it.
    std::shared_ptr<const std::function<void()>> callback;
  };
  void moveToLocked(int64_t ns);

  mutable std::mutex mutex_;
  int64_t ns_;             // monotonic
  int64_t wallNs_;         // wall time in ns since 1970
  int32_t utcOffset_ = 0;
  int nextListener_ = 1;
  std::vector<std::pair<int, std::function<void(int64_t)>>> listeners_;
  std::vector<Periodic> periodics_;
};

// Civil-calendar conversion shared by both clocks (UTC seconds to fields).
LocalTime civilFromSeconds(int64_t seconds);

}  // namespace krv::platform
