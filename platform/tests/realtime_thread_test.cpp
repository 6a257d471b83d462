// The real-time thread's setup: the process's memory is locked where permitted, once;
// where not, one log line says so and nothing is locked.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/debug_out.h"
#include "platform/realtime_thread.h"

using krv::platform::memoryLockPermitted;
using krv::platform::prepareRealtimeThread;
using krv::platform::RealtimeThreadSetup;

namespace {

long lockedKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmLck: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

RealtimeThreadSetup prepareOnNewThread(long* slack = nullptr) {
  RealtimeThreadSetup setup;
  std::thread([&] {
    setup = prepareRealtimeThread();
    if (slack) *slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  }).join();
  return setup;
}

TEST(RealtimeThread, LocksTheProcessMemoryWherePermitted) {
  long slack = -1;
  const RealtimeThreadSetup setup = prepareOnNewThread(&slack);
  EXPECT_TRUE(setup.timerSlackSet);
  EXPECT_EQ(slack, 1);
  EXPECT_EQ(setup.memoryLocked, memoryLockPermitted());
#if defined(__SANITIZE_ADDRESS__)
  const bool lockReal = false;  // the address sanitizer turns mlockall into a no-op
#else
  const bool lockReal = true;
#endif
  if (setup.memoryLocked && lockReal) {
    EXPECT_GT(lockedKiB(), 0);
    // Locked as touched: a new block's pages are locked once written.
    const long before = lockedKiB();
    std::vector<char> block(16 << 20, 1);
    EXPECT_GE(lockedKiB() - before, 15 * 1024);
  }
}

// In a child that gives up CAP_IPC_LOCK under a small RLIMIT_MEMLOCK: nothing is locked
// (locking future pages there would make allocations fail) and one line says so.
TEST(RealtimeThread, WithoutPermissionLocksNothingAndSaysSoOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_MEMLOCK, &small);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &header, data);
    data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
    if (syscall(SYS_capset, &header, data) != 0) code |= 1;
    if (memoryLockPermitted()) code |= 2;
    {
      krv::platform::DebugCapture capture;
      const RealtimeThreadSetup first = prepareOnNewThread();
      const RealtimeThreadSetup second = prepareOnNewThread();
      if (first.memoryLocked || second.memoryLocked) code |= 4;
      if (lockedKiB() != 0) code |= 8;
      if (capture.lines().size() != 1 || !capture.contains("locking memory not permitted")) code |= 16;
      if (!first.timerSlackSet) code |= 32;
    }
    std::vector<char> block(1 << 20, 1);  // allocations still work
    _exit(block[100] == 1 ? code : 64);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 capset, 2 permitted, 4 locked, 8 VmLck, 16 log line, 32 slack";
}

}  // namespace
