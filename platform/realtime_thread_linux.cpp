#include "platform/realtime_thread.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/debug_out.h"

namespace krv::platform {
namespace {

bool hasIpcLockCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

// Memory locks are not inherited by fork(): a child that starts a real-time thread locks
// its own memory again.
std::mutex gLockMutex;
bool gLockTried = false;
bool gMemoryLocked = false;

void registerForkHandlers() {
  static const int registered = pthread_atfork([] { gLockMutex.lock(); }, [] { gLockMutex.unlock(); },
                                               [] {
                                                 gLockTried = false;
                                                 gMemoryLocked = false;
                                                 gLockMutex.unlock();
                                               });
  (void)registered;
}

void lockProcessMemory() {
  if (!memoryLockPermitted()) {
    debugOut("Realtime: locking memory not permitted (no CAP_IPC_LOCK, RLIMIT_MEMLOCK limited); "
             "the real-time loop may wait on page faults");
    return;
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
    debugOut("Realtime: locking memory failed (%s); the real-time loop may wait on page faults", std::strerror(errno));
    return;
  }
  gMemoryLocked = true;
}

// Touches the stack below the caller's frame; with the memory locked the pages stay.
__attribute__((noinline)) void prefaultStack() {
  volatile unsigned char block[kStackPrefaultBytes];
  for (size_t i = 0; i < sizeof block; i += 4096) block[i] = 0;
  block[sizeof block - 1] = 0;
}

}  // namespace

bool memoryLockPermitted() {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
  return hasIpcLockCapability();
}

RealtimeThreadSetup prepareRealtimeThread() {
  registerForkHandlers();
  RealtimeThreadSetup setup;
  {
    std::lock_guard lock(gLockMutex);
    if (!gLockTried) lockProcessMemory();
    gLockTried = true;
    setup.memoryLocked = gMemoryLocked;
  }
  prefaultStack();
  // 0 would mean "the process default" (50 us); 1 ns is the least slack there is.
  setup.timerSlackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  return setup;
}

}  // namespace krv::platform
