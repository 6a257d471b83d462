// A periodic timer: calls a function every period on its own thread, at absolute
// deadlines so lateness does not accumulate. Created for a Clock: on the real clock a
// thread sleeps to each deadline; on a ManualClock the tick runs inside
// ManualClock::advanceMs, once for every period that elapsed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace krv::platform {

enum class TimerPriority {
  Normal,
  Highest,  // the highest real-time priority the process may take (SCHED_FIFO when permitted)
};

struct TimerOptions {
  uint32_t periodMs = 100;
  TimerPriority priority = TimerPriority::Normal;
};

class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;  // stops the timer and waits for a running tick
  // Stops the timer. Safe from inside the tick (returns without waiting for itself).
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // True when the timer thread got the requested priority.
  virtual bool gotRequestedPriority() const = 0;
};

// When the tick running on the calling thread was due and when its thread woke for it
// (CLOCK_MONOTONIC, ns): what a measurement inside the tick reads to tell the wake-up's
// lateness from the tick's own work. Zero outside a tick of a real-clock timer.
struct TickTiming {
  int64_t deadlineNs = 0;
  int64_t wokeNs = 0;
};
const TickTiming& currentTickTiming();

// Starts a timer; the first tick comes one period after the start.
std::unique_ptr<PeriodicTimer> startPeriodicTimer(Clock& clock, TimerOptions options, std::function<void()> tick);

}  // namespace krv::platform
