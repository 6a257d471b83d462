// What a real-time thread needs besides its priority, so its periodic wake-ups are not
// made late by the thread itself:
//  - the process's memory locked (mlockall, current and future pages, each locked as it
//    is first touched), so no page the loop uses is paged out and faulted in again. Done
//    once per process, where permitted (CAP_IPC_LOCK or an unlimited RLIMIT_MEMLOCK:
//    under a limit, locking future pages would make later allocations fail). Pages are
//    locked on fault, not all populated at once, so thread stacks and libraries mapped
//    but never used cost no memory;
//  - the calling thread's stack faulted in ahead (kStackPrefaultBytes), so the first
//    ticks do not fault;
//  - the calling thread's timer slack at 1 ns, so its timed waits end at the deadline
//    and not up to 50 us after it.
// A step that is not permitted is said in one log line per process.
#pragma once

#include <cstddef>

namespace krv::platform {

inline constexpr size_t kStackPrefaultBytes = 256 * 1024;

struct RealtimeThreadSetup {
  bool memoryLocked = false;  // the process's memory is locked (by this call or an earlier one)
  bool timerSlackSet = false;
};

RealtimeThreadSetup prepareRealtimeThread();

// True when this process may lock its memory without a limit.
bool memoryLockPermitted();

}  // namespace krv::platform
