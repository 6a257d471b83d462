#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/periodic_timer.h"

using krv::platform::ManualClock;
using krv::platform::PeriodicTimer;
using krv::platform::startPeriodicTimer;
using krv::platform::TimerOptions;
using krv::platform::TimerPriority;

TEST(PeriodicTimer, OnTheManualClockTicksOncePerElapsedPeriodAtItsDeadline) {
  ManualClock clock(1'700'000'000u, 1000u);
  std::vector<uint32_t> ticks;
  auto timer = startPeriodicTimer(clock, TimerOptions{10}, [&] { ticks.push_back(clock.tickMs()); });
  clock.advanceMs(9);
  EXPECT_TRUE(ticks.empty());  // the first tick is one period after the start
  // From 1009 to 1035 three deadlines pass in one call. Each tick must read its own deadline from
  // the clock, not the final 1035.
  clock.advanceMs(26);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1010, 1020, 1030}));
  // This lands exactly on 1040, and a deadline that is just reached counts as due.
  clock.advanceMs(5);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1010, 1020, 1030, 1040}));
  EXPECT_EQ(clock.tickMs(), 1040u);
  EXPECT_TRUE(timer->running());
}

TEST(PeriodicTimer, TimersOnOneManualClockTickInDeadlineOrder) {
  ManualClock clock(0, 0);
  std::vector<std::pair<char, uint32_t>> ticks;
  auto fast = startPeriodicTimer(clock, TimerOptions{10}, [&] { ticks.emplace_back('f', clock.tickMs()); });
  auto slow = startPeriodicTimer(clock, TimerOptions{25}, [&] { ticks.emplace_back('s', clock.tickMs()); });
  // At 50 both timers are due, and the one started first ticks first.
  clock.advanceMs(50);
  std::vector<std::pair<char, uint32_t>> expected{{'f', 10}, {'f', 20}, {'s', 25}, {'f', 30},
                                                 {'f', 40}, {'f', 50}, {'s', 50}};
  EXPECT_EQ(ticks, expected);
}

TEST(PeriodicTimer, StopsFromInsideItsOwnTick) {
  ManualClock clock;
  int ticks = 0;
  std::unique_ptr<PeriodicTimer> timer;
  timer = startPeriodicTimer(clock, TimerOptions{10}, [&] {
    // The third tick comes at 30 ms, and the remaining 70 ms of the same advance must add none.
    if (++ticks == 3) timer->stop();
  });
  clock.advanceMs(100);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->running());
  clock.advanceMs(100);
  EXPECT_EQ(ticks, 3);
}

TEST(PeriodicTimer, MayBeDestroyedFromInsideItsOwnTick) {
  ManualClock clock;
  int ticks = 0;
  std::unique_ptr<PeriodicTimer> timer;
  timer = startPeriodicTimer(clock, TimerOptions{10}, [&] {
    ++ticks;
    // This destroys the timer while its callback is still running, so the clock has to carry on
    // without it.
    timer.reset();
  });
  clock.advanceMs(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer);
}

TEST(PeriodicTimer, DestroyingTheTimerEndsItsTicks) {
  ManualClock clock;
  int ticks = 0;
  auto timer = startPeriodicTimer(clock, TimerOptions{10}, [&] { ++ticks; });
  clock.advanceMs(20);
  timer.reset();
  clock.advanceMs(100);
  EXPECT_EQ(ticks, 2);
}

// The real clock's timer thread, at both priorities: it ticks, and stop() from inside the
// tick ends it.
TEST(PeriodicTimer, OnTheRealClockTicksOnItsOwnThreadUntilStopped) {
  for (auto priority : {TimerPriority::Normal, TimerPriority::Highest}) {
    std::mutex m;
    std::condition_variable cv;
    int ticks = 0;
    std::unique_ptr<PeriodicTimer> timer;
    std::thread::id tickThread;
    {
      std::lock_guard lock(m);  // the tick may not touch `timer` before it is assigned
      timer = startPeriodicTimer(krv::platform::systemClock(), TimerOptions{2, priority}, [&] {
        std::lock_guard lock(m);
        tickThread = std::this_thread::get_id();
        // The stop runs on the timer's own thread, so it cannot wait for that thread to end; the
        // join is left to the reset below.
        if (++ticks == 3) timer->stop();
        cv.notify_all();
      });
    }
    // Raising the priority can need rights the test process lacks, so the result is checked for
    // Normal alone.
    if (priority == TimerPriority::Normal) {
      EXPECT_TRUE(timer->gotRequestedPriority());
    }
    std::unique_lock lock(m);
    // The predicate also covers a third tick that came before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= 3; }));
    EXPECT_TRUE(tickThread != std::this_thread::get_id());
    // The reset joins the thread, and a tick waiting for this mutex would never finish if it were
    // still held.
    lock.unlock();
    timer.reset();  // joins the thread
    EXPECT_EQ(ticks, 3);
  }
}

// A tick reads the deadline it serves and when its thread woke for it: the deadlines lie
// on the timer's grid (the first one period after the start), each wake-up at or after its
// deadline and before the tick runs. Outside a tick there is none.
TEST(PeriodicTimer, ATickReadsItsDeadlineAndItsWakeUp) {
  constexpr int64_t kPeriodNs = 2'000'000;
  auto nowNs = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  for (auto priority : {TimerPriority::Normal, TimerPriority::Highest}) {
    std::mutex m;
    std::condition_variable cv;
    struct Seen {
      krv::platform::TickTiming timing;
      int64_t inTickNs;
    };
    std::vector<Seen> seen;
    std::unique_ptr<PeriodicTimer> timer;
    const int64_t before = nowNs();
    {
      std::lock_guard lock(m);
      timer = startPeriodicTimer(krv::platform::systemClock(), TimerOptions{2, priority}, [&] {
        const Seen s{krv::platform::currentTickTiming(), nowNs()};
        std::lock_guard lock(m);
        seen.push_back(s);
        if (seen.size() == 5) timer->stop();
        cv.notify_all();
      });
    }
    const int64_t after = nowNs();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 5; }));
    lock.unlock();
    timer.reset();
    EXPECT_EQ(krv::platform::currentTickTiming().deadlineNs, 0);
    EXPECT_EQ(krv::platform::currentTickTiming().wokeNs, 0);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_GE(seen[0].timing.deadlineNs, before + kPeriodNs);
    EXPECT_LE(seen[0].timing.deadlineNs, after + kPeriodNs);
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(seen[i].timing.wokeNs, seen[i].timing.deadlineNs);
      EXPECT_LE(seen[i].timing.wokeNs, seen[i].inTickNs);
      if (i == 0) continue;
      // Whole periods apart: one, or more after a stall (the missed deadlines are dropped).
      const int64_t step = seen[i].timing.deadlineNs - seen[i - 1].timing.deadlineNs;
      EXPECT_GE(step, kPeriodNs);
      EXPECT_EQ(step % kPeriodNs, 0);
    }
  }
}

// The real-time timer thread's own setup: its timed waits have no slack, and its stack is
// faulted in before the first tick, so a tick that uses its stack takes no page fault.
TEST(PeriodicTimer, ARealtimeTickRunsWithoutTimerSlackOnAFaultedInStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer moves stack arrays to its own memory";
#else
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  long slack = -1, faults = -1;
  std::unique_ptr<PeriodicTimer> timer;
  {
    std::lock_guard lock(m);
    timer = startPeriodicTimer(krv::platform::systemClock(), TimerOptions{2, TimerPriority::Highest}, [&] {
      std::lock_guard lock(m);
      if (done) return;
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      volatile unsigned char stack[128 * 1024];
      for (size_t i = 0; i < sizeof stack; i += 4096) stack[i] = 1;
      getrusage(RUSAGE_THREAD, &after);
      faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
      slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      done = true;
      timer->stop();
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  lock.unlock();
  timer.reset();
  EXPECT_LE(slack, 1);  // a real-time thread's slack is 0 on kernels that ignore it for them
  EXPECT_EQ(faults, 0);
#endif
}

// A timer far from its next tick stops at once: its sleep is ended, not waited out.
TEST(PeriodicTimer, StoppingEndsTheWaitForTheNextTick) {
  for (auto priority : {TimerPriority::Normal, TimerPriority::Highest}) {
    int ticks = 0;
    auto timer = startPeriodicTimer(krv::platform::systemClock(), TimerOptions{600'000, priority}, [&] { ++ticks; });
    const auto start = std::chrono::steady_clock::now();
    timer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(ticks, 0);
  }
}
