// The real-time lock: a mutex and condition that work as the standard ones do, and a
// real-time thread waiting on a lock held by a low-priority thread is not held up by a
// busy middle-priority one (the holder inherits the waiter's priority).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

#include "platform/realtime_lock.h"

namespace krv::platform {
namespace {

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TEST(RealtimeLock, AConditionHandsAValueFromOneThreadToAnother) {
  RealtimeMutex mutex;
  RealtimeCondition changed;
  int value = 0;
  std::thread writer([&] {
    std::lock_guard lock(mutex);
    value = 42;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return value == 42; });
    EXPECT_EQ(value, 42);
  }
  writer.join();
  EXPECT_TRUE(mutex.inheritsPriority()) << "this system refused priority inheritance";
}

TEST(RealtimeLock, ATimedWaitWhoseDeadlineHasPassedEndsAtOnceWithTheLockHeld) {
  RealtimeMutex mutex;
  RealtimeCondition changed;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(changed.waitUntilNs(lock, monotonicNs() - 1'000'000));
  EXPECT_FALSE(changed.wait_until(lock, std::chrono::steady_clock::now() - std::chrono::seconds(1), [] { return false; }));
  EXPECT_TRUE(changed.wait_until(lock, std::chrono::steady_clock::now() - std::chrono::seconds(1), [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_FALSE(mutex.try_lock()) << "still held by this thread";
}

// Three real-time threads on one CPU: `low` holds the lock, `high` waits for it, and
// `middle` then spins. Without inheritance `middle` keeps `low` (and so `high`) off the
// CPU for as long as it spins; with it, `low` runs at `high`'s priority, releases the
// lock, and `high` has it while `middle` is still spinning.
bool realtimeAllowed() {
  sched_param p{};
  p.sched_priority = 1;
  pthread_t self = pthread_self();
  int policy = 0;
  sched_param old{};
  pthread_getschedparam(self, &policy, &old);
  if (pthread_setschedparam(self, SCHED_FIFO, &p) != 0) return false;
  pthread_setschedparam(self, policy, &old);
  return true;
}

void runAs(int priority, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  sched_param p{};
  p.sched_priority = priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

// The thread's state letter from /proc ('S': sleeping, here blocked on the lock).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

TEST(RealtimeLock, AWaitingRealTimeThreadIsNotHeldUpByABusyMiddlePriorityOne) {
  if (!realtimeAllowed()) GTEST_SKIP() << "skipped: real-time scheduling is not permitted here";
  int cpu = sched_getcpu();
  if (cpu < 0) cpu = 0;
  RealtimeMutex mutex;
  sem_t go, startHigh, startMiddle;
  sem_init(&go, 0, 0);
  sem_init(&startHigh, 0, 0);
  sem_init(&startMiddle, 0, 0);
  std::atomic<bool> lowLocked{false}, highGotIt{false}, middleGaveUp{false};
  std::atomic<pid_t> highTid{0};
  constexpr int64_t kMiddleSpinsNs = 2'000'000'000;

  std::thread orchestrator([&] {
    // The orchestrator outranks all three, so it runs whenever it is not waiting.
    runAs(40, cpu);
    std::thread low([&] {
      runAs(10, cpu);
      std::lock_guard lock(mutex);
      lowLocked = true;
      sem_wait(&go);
      const int64_t until = monotonicNs() + 20'000'000;  // 20 ms of work under the lock
      while (monotonicNs() < until) {}
    });
    std::thread high([&] {
      runAs(30, cpu);
      highTid = pid_t(syscall(SYS_gettid));
      sem_wait(&startHigh);
      std::lock_guard lock(mutex);
      highGotIt = true;
    });
    std::thread middle([&] {
      runAs(20, cpu);
      sem_wait(&startMiddle);
      const int64_t until = monotonicNs() + kMiddleSpinsNs;
      while (!highGotIt && monotonicNs() < until) {}
      middleGaveUp = !highGotIt;
    });
    // A real-time thread's yield only lets threads of its own priority run: it pauses.
    auto pause = [] {
      timespec t{0, 100'000};
      nanosleep(&t, nullptr);
    };
    for (int i = 0; i < 10000 && (!lowLocked || !highTid); ++i) pause();
    sem_post(&startHigh);
    // Until `high` blocks on the lock (each pause lets the lower threads run).
    for (int i = 0; i < 10000 && threadState(highTid) != 'S'; ++i) pause();
    sem_post(&startMiddle);
    sem_post(&go);
    middle.join();
    high.join();
    low.join();
  });
  orchestrator.join();
  sem_destroy(&go);
  sem_destroy(&startHigh);
  sem_destroy(&startMiddle);
  EXPECT_TRUE(highGotIt);
  EXPECT_FALSE(middleGaveUp) << "the real-time waiter was kept from the lock while the middle thread ran";
}

}  // namespace
}  // namespace krv::platform
