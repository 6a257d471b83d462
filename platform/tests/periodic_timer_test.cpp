/*
 * Drives periodic timers on two kinds of clock. On a ManualClock, the ticks that fall due have run
 * by the time advanceMs returns, so counts and tick times can be compared exactly. On the system
 * clock the ticks come from another thread, and a mutex and a condition variable guard what the
 * test and the tick share.
 */
#include <gtest/gtest.h>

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
