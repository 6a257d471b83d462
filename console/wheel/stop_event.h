// The shake thread's stop event: set once to end the thread, waited on until the end of
// each step of the shake. On the process's clock the wait is a timed wait on a
// condition variable; on a ManualClock (tests) the wait ends when the test has moved the
// clock past the step's end, so a shake runs exactly on the test's time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace krv::console {

class stopEvent {
 public:
  virtual ~stopEvent() = default;
  virtual void set() = 0;
  virtual void reset() = 0;
  // True when the event was set before the clock's monotonic time reached `deadlineNs`.
  virtual bool waitUntil(int64_t deadlineNs) = 0;
};

// The implementation for this clock (ManualClock or any other).
std::unique_ptr<stopEvent> makeStopEvent(platform::Clock& clock);

}  // namespace krv::console
