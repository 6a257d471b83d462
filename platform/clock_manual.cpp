/*
 * Keeps a monotonic time and a wall time as two nanosecond counters under one mutex, and turns
 * seconds since 1970 into calendar fields by arithmetic alone. An advance moves both counters by
 * the same amount, stopping at each due periodic deadline before it reaches the target and tells
 * the listeners. Callbacks and listeners run with the mutex released, so they may call back into
 * the clock.
 */
#include "platform/clock.h"

namespace krv::platform {

LocalTime civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and
  // remainder -1, corrected to day -1 at 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  LocalTime lt;
  lt.hour = int(rem / 3600);
  lt.minute = int(rem % 3600 / 60);
  lt.second = int(rem % 60);
  // The remainder lies in -6..6, and adding 11 keeps it positive; day 0 gives 11 % 7 = 4,
  // Thursday.
  lt.weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here, so a leap day falls at the end of the year. Day 0 has doy 306
  // and mp 10, which becomes January, and the year steps from 1969 to 1970.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
  lt.year = int(y);
  lt.month = int(m);
  lt.day = int(d);
  static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  lt.yearDay = kCumulative[m - 1] + int(d) - 1 + ((leap && m > 2) ? 1 : 0);
  return lt;
}

ManualClock::ManualClock(uint32_t startSeconds, uint32_t startTick)
    : ns_(int64_t(startTick) * 1'000'000), wallNs_(int64_t(startSeconds) * 1'000'000'000) {}

uint32_t ManualClock::tickMs() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(ns_ / 1'000'000);
}

int64_t ManualClock::monotonicNs() const {
  std::lock_guard lock(mutex_);
  return ns_;
}

uint32_t ManualClock::secondsSince1970() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(wallNs_ / 1'000'000'000);
}

LocalTime ManualClock::localTime(uint32_t seconds) const {
  int32_t offset;
  {
    std::lock_guard lock(mutex_);
    offset = utcOffset_;
  }
  return civilFromSeconds(int64_t(seconds) + offset);
}

void ManualClock::moveToLocked(int64_t ns) {
  wallNs_ += ns - ns_;
  ns_ = ns;
}

void ManualClock::advanceMs(uint64_t ms) {
  int64_t target;
  {
    std::lock_guard lock(mutex_);
    target = ns_ + int64_t(ms) * 1'000'000;
  }
  // Periodic callbacks that fall due, earliest first; each sees the clock at its deadline.
  for (;;) {
    std::shared_ptr<const std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      Periodic* next = nullptr;
      // The strict comparison lets the earlier registered callback go first when deadlines are
      // equal.
      for (auto& p : periodics_)
        if (p.nextNs <= target && (!next || p.nextNs < next->nextNs)) next = &p;
      if (!next) break;
      // A callback may itself have advanced the clock past this deadline; time must not step back.
      if (next->nextNs > ns_) moveToLocked(next->nextNs);
      // Rescheduled before the call, because the callback may change the vector and leave this
      // pointer dangling. With a 10 ms period, an advance of 35 ms runs it at 10, 20 and 30.
      next->nextNs += next->periodNs;
      due = next->callback;
    }
    (*due)();  // without the clock's lock, so it may read the clock or remove itself
  }
  std::vector<std::function<void(int64_t)>> toCall;
  int64_t now;
  {
    std::lock_guard lock(mutex_);
    if (target > ns_) moveToLocked(target);
    now = ns_;
    if (!listeners_.empty()) toCall.reserve(listeners_.size());
    for (auto& l : listeners_) toCall.push_back(l.second);
  }
  // Listeners run without the clock's lock so they may read the clock.
  for (auto& f : toCall) f(now);
}

void ManualClock::setSeconds(uint32_t seconds) {
  std::lock_guard lock(mutex_);
  wallNs_ = int64_t(seconds) * 1'000'000'000;
}

void ManualClock::setUtcOffsetSeconds(int32_t offset) {
  std::lock_guard lock(mutex_);
  utcOffset_ = offset;
}

int ManualClock::addListener(std::function<void(int64_t)> listener) {
  std::lock_guard lock(mutex_);
  int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ManualClock::removeListener(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](auto& l) { return l.first == id; });
}

int ManualClock::addPeriodic(int64_t periodNs, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  int id = nextListener_++;
  // A period of zero or less would never pass the target and would keep advanceMs looping, so it
  // becomes 1 ms.
  if (periodNs <= 0) periodNs = 1'000'000;
  periodics_.push_back(
      Periodic{id, periodNs, ns_ + periodNs, std::make_shared<const std::function<void()>>(std::move(callback))});
  return id;
}

void ManualClock::removePeriodic(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(periodics_, [id](auto& p) { return p.id == id; });
}

}  // namespace krv::platform
