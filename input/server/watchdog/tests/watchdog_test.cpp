// The watchdog on the manual clock, its expiry procedure against a recording target, and
// the acknowledgement through the real named events.
#include "input/server/watchdog/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/server/watchdog/watchdog_expiry.h"
#include "platform/clock.h"
#include "platform/debug_out.h"
#include "platform/events.h"

namespace krv::input {
namespace {

// Expiries run inline on the tick, so once advanceMs returns they are already counted and no test
// has to wait for a thread. The clock and counter are declared before the dog because its timer
// and handler use them until it is destroyed.
struct WatchdogRig {
  platform::ManualClock clock;
  int expiries = 0;
  Watchdog dog{clock, [this] { ++expiries; }, Watchdog::Options{false}};
};

// Refusal is tried in both states: a disarmed watchdog stays disarmed at 3000 ms, and one armed at
// 10 ms stays armed with that period.
TEST(Watchdog, TimeoutBelowTenMsIsRefusedAndChangesNothing) {
  WatchdogRig rig;
  EXPECT_EQ(rig.dog.setTimeout(9), kErrorWatchdogTimeout);
  EXPECT_FALSE(rig.dog.armed());
  EXPECT_EQ(rig.dog.timeoutMs(), 3000);
  EXPECT_EQ(rig.dog.setTimeout(10), 0);
  EXPECT_EQ(rig.dog.setTimeout(5), kErrorWatchdogTimeout);
  EXPECT_TRUE(rig.dog.armed());
  EXPECT_EQ(rig.dog.timeoutMs(), 10);
}

// Every 1000 ms period contains at least one pulse, although the pulses drift 100 ms against the
// ticks each round. The 200 rounds cover 180 s, so every alignment recurs, including a tick and a
// pulse at the same moment.
TEST(Watchdog, PulsesEvery900MsNeverExpireAt1000) {
  WatchdogRig rig;
  ASSERT_EQ(rig.dog.setTimeout(1000), 0);
  for (int i = 0; i < 200; ++i) {
    rig.clock.advanceMs(900);
    rig.dog.pulse();
  }
  EXPECT_EQ(rig.expiries, 0);
  EXPECT_TRUE(rig.dog.armed());
}

// The tick at 1000 ms uses up the pulse from arming and the one at 2000 ms finds none, so 1999 ms
// is still quiet. The last 10 s would hold ten more ticks if the timer had not stopped.
TEST(Watchdog, AMissedPeriodExpiresOnceAndDisarms) {
  WatchdogRig rig;
  ASSERT_EQ(rig.dog.setTimeout(1000), 0);
  rig.clock.advanceMs(1000);  // the arming counts as a pulse
  EXPECT_EQ(rig.expiries, 0);
  rig.clock.advanceMs(999);
  EXPECT_EQ(rig.expiries, 0);
  rig.clock.advanceMs(1);
  EXPECT_EQ(rig.expiries, 1);
  EXPECT_FALSE(rig.dog.armed());
  rig.clock.advanceMs(10000);
  EXPECT_EQ(rig.expiries, 1);
}

// A gap longer than two periods holds two ticks wherever it starts: the first clears the pulse,
// the second expires. With phase 999 the clock ends at 3000 ms, and the count is still 1 because
// the expiry at 2000 ms disarmed the timer.
TEST(Watchdog, APulseGapOfMoreThanTwoPeriodsAlwaysExpires) {
  for (uint32_t phase : {1u, 250u, 500u, 999u}) {
    WatchdogRig rig;
    ASSERT_EQ(rig.dog.setTimeout(1000), 0);
    rig.clock.advanceMs(phase);
    rig.dog.pulse();
    rig.clock.advanceMs(2001);
    EXPECT_EQ(rig.expiries, 1) << phase;
  }
}

// Enabling counts as a fresh pulse, so the remembered 200 ms expires on the second tick, at 400
// ms. Restoring the default afterwards also works on a watchdog that its own expiry has already
// stopped.
TEST(Watchdog, DisableStopsItAndEnableRearmsWithTheRememberedTimeout) {
  WatchdogRig rig;
  ASSERT_EQ(rig.dog.setTimeout(200), 0);
  rig.dog.disable();
  rig.clock.advanceMs(5000);
  EXPECT_EQ(rig.expiries, 0);
  ASSERT_EQ(rig.dog.enable(), 0);
  EXPECT_EQ(rig.dog.timeoutMs(), 200);
  rig.clock.advanceMs(400);
  EXPECT_EQ(rig.expiries, 1);
  rig.dog.restoreDefault();
  EXPECT_EQ(rig.dog.timeoutMs(), 3000);
  EXPECT_FALSE(rig.dog.armed());
}

// The handler re-enters the watchdog and takes its locks, which would deadlock if the tick still
// held the state lock. The timer must also survive being disarmed from its own tick. Arming again
// shows that nothing was left stuck: each round expires at 200 ms and stays quiet for the other
// 800 ms.
TEST(Watchdog, TheExpiryHandlerMayDisarmFromInsideTheTick) {
  platform::ManualClock clock;
  int expiries = 0;
  std::unique_ptr<Watchdog> dog;
  dog = std::make_unique<Watchdog>(clock, [&] {
    ++expiries;
    dog->restoreDefault();
  }, Watchdog::Options{false});
  ASSERT_EQ(dog->setTimeout(100), 0);
  clock.advanceMs(1000);
  EXPECT_EQ(expiries, 1);
  ASSERT_EQ(dog->setTimeout(100), 0);
  clock.advanceMs(1000);
  EXPECT_EQ(expiries, 2);
}

TEST(Watchdog, OnItsOwnThreadTheExpiryRunsOutsideTheTick) {
  platform::ManualClock clock;
  std::mutex m;
  std::condition_variable cv;
  std::thread::id expiryThread;
  {
    Watchdog dog(clock, [&] {
      std::lock_guard lock(m);
      expiryThread = std::this_thread::get_id();
      cv.notify_all();
    }, Watchdog::Options{true});
    ASSERT_EQ(dog.setTimeout(100), 0);
    clock.advanceMs(200);
    std::unique_lock lock(m);
    // The predicate covers a handler that finished before this wait began, as its notification
    // would otherwise be missed. The 10 s are real time and only bound a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return expiryThread != std::thread::id{}; }));
  }
  // Reading without the mutex is fine here, since leaving the scope destroyed the watchdog and
  // joined its thread.
  EXPECT_NE(expiryThread, std::this_thread::get_id());
}

// ---------------------------------------------------------------- expiry

struct FakeAcknowledge final : WatchdogAcknowledge {
  // The answer is given at once, without waiting; the requested time is only recorded.
  bool answer = false;
  uint32_t waited = 0;
  bool warnAndWait(uint32_t ms) override {
    waited = ms;
    return answer;
  }
};

// Actions are logged in call order while the three queries leave no trace, so the tests fix the
// sequence of effects and not when the questions are asked.
struct RecordingTarget final : WatchdogExpiryTarget {
  bool dev = false, hardware = true;
  int held = 0;
  std::vector<std::string> steps;
  bool developmentCabinet() override { return dev; }
  bool realHardware() override { return hardware; }
  void countReset() override { steps.push_back("count reset"); }
  void resetWithoutReboot() override { steps.push_back("reset"); }
  int heldProcess() override { return held; }
  void terminateProcess(int pid) override { steps.push_back("terminate " + std::to_string(pid)); }
  void rebootAfterDelay() override { steps.push_back("reboot"); }
  void clearHeldProcess() override { steps.push_back("clear process"); }
};

// Even an answered warning is counted as a reset, but nothing after the count may run.
TEST(WatchdogExpiry, AnAcknowledgedExpiryOnlyCountsTheReset) {
  FakeAcknowledge ack;
  ack.answer = true;
  RecordingTarget target;
  platform::DebugCapture capture;
  EXPECT_FALSE(runWatchdogExpiry(ack, target));
  EXPECT_EQ(ack.waited, 500u);
  EXPECT_EQ(target.steps, std::vector<std::string>{"count reset"});
  EXPECT_TRUE(capture.contains("KrvInput: Watchdog Reset: Reboot aborted"));
}

// The fake does not answer here, so the development flag alone causes the abort.
TEST(WatchdogExpiry, ADevelopmentCabinetAbortsTheReboot) {
  FakeAcknowledge ack;
  RecordingTarget target;
  target.dev = true;
  EXPECT_FALSE(runWatchdogExpiry(ack, target));
  EXPECT_EQ(target.steps, std::vector<std::string>{"count reset"});
}

// The cases vary one condition each: without real hardware the reboot drops out, and a held pid
// adds a termination between reset and reboot. Clearing the process comes last in all three.
TEST(WatchdogExpiry, AnUnansweredExpiryResetsTerminatesAndReboots) {
  struct Case {
    bool hardware;
    int held;
    std::vector<std::string> steps;
  } cases[] = {
      {true, 0, {"count reset", "reset", "reboot", "clear process"}},
      {false, 0, {"count reset", "reset", "clear process"}},
      {true, 77, {"count reset", "reset", "terminate 77", "reboot", "clear process"}},
  };
  for (const Case& c : cases) {
    FakeAcknowledge ack;
    RecordingTarget target;
    target.hardware = c.hardware;
    target.held = c.held;
    platform::DebugCapture capture;
    EXPECT_TRUE(runWatchdogExpiry(ack, target));
    EXPECT_EQ(target.steps, c.steps);
    EXPECT_TRUE(capture.contains("KrvInput: Watchdog Reset: Rebooting"));
  }
}

TEST(WatchdogExpiry, TheGameAnswersThroughTheNamedEvents) {
  testkit::TestWorld world;
  NamedEventAcknowledge ack;
  auto reset = platform::NamedEvent::open(KRV_WATCHDOG_RESET, platform::EventReset::Auto);
  auto processed = platform::NamedEvent::open(KRV_WATCHDOG_PROCESSED, platform::EventReset::Auto);
  ASSERT_TRUE(reset && processed);
  std::thread game([&] {
    if (reset->wait(10000)) processed->set();
  });
  while (reset->waiterCount() == 0) std::this_thread::yield();  // the game waits for the warning
  // The game thread is already waiting at this point, so the pulse cannot come too early for it.
  EXPECT_TRUE(ack.warnAndWait(5000));
  game.join();
}

TEST(WatchdogExpiry, NoAnswerMeansNotAcknowledged) {
  testkit::TestWorld world;
  NamedEventAcknowledge ack;
  EXPECT_FALSE(ack.warnAndWait(50));
}

// The event stays set until a wait consumes it, so without the reset inside warnAndWait this old
// answer would end the wait at once with true.
TEST(WatchdogExpiry, AnAnswerLeftFromAnEarlierWarningDoesNotAcknowledge) {
  testkit::TestWorld world;
  NamedEventAcknowledge ack;
  auto processed = platform::NamedEvent::open(KRV_WATCHDOG_PROCESSED, platform::EventReset::Auto);
  ASSERT_TRUE(processed);
  processed->set();  // a game that answered too late, or a warning outside an expiry
  EXPECT_FALSE(ack.warnAndWait(50));
}

}  // namespace
}  // namespace krv::input
