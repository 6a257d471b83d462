// Named events shared by every process of the cabinet, with the reset behaviour of the
// original system's kernel events:
//  - auto-reset: one set wakes one waiter; with no waiter it stays signalled until one
//    waiter takes it;
//  - manual-reset: stays signalled for every present and later waiter until reset;
//  - pulse: releases only the waiters already waiting (all of them for manual reset,
//    one for auto reset) and leaves the event unsignalled.
// The table lives in POSIX shared memory named by KRV_EVENTS (default "/korvane-events"),
// guarded by a robust process-shared mutex so a process dying inside it blocks nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

enum class EventReset { Auto, Manual };

class NamedEvent {
 public:
  // Creates the event, or opens it when another process created it already (then
  // `reset` and `initiallySet` of the creator stand). nullptr when the table cannot be
  // used (logged); names longer than the table allows are refused the same way.
  static std::unique_ptr<NamedEvent> open(const std::string& name, EventReset reset, bool initiallySet = false);

  virtual ~NamedEvent() = default;
  virtual void set() = 0;
  virtual void reset() = 0;
  virtual void pulse() = 0;
  // True when the event was signalled within the timeout (an auto-reset event is taken).
  virtual bool wait(uint32_t timeoutMs) = 0;
  virtual const std::string& name() const = 0;
  // Threads now waiting on the event and not yet released (for tests and diagnostics).
  virtual int waiterCount() const { return -1; }
};

// The name of this process's event table: KRV_EVENTS with a leading slash, else
// "/korvane-events". Other per-cabinet shared blocks are named after it, so two
// cabinets on one machine (two test worlds, two development cabinets) never meet.
std::string eventTableName();

// Waits until any of the events is signalled. Returns the index of the signalled event
// (the lowest index when several are), taking only that one; -1 on timeout.
int waitForAny(const std::vector<NamedEvent*>& events, uint32_t timeoutMs);

}  // namespace krv::platform
