// The force-feedback wheel on a fake device and the manual clock: the shake after a
// reset, the spring, stopping during a shake, the retries and every failed start.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "console/wheel/force_feedback_wheel.h"
#include "console/wheel/tests/fake_wheel_device.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::console::testing {
namespace {

// Declaration order matters: the fake and the wheel use the clock, and the wheel's sleep callback
// writes to sleeps. As members are destroyed in reverse, the wheel stops its device while all of
// these still exist.
class WheelTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  std::shared_ptr<fakeWheelState> fake = std::make_shared<fakeWheelState>(clock);
  std::vector<uint32_t> sleeps;
  forceFeedbackWheel wheel{fakeWheelFactory(fake), clock, [this](uint32_t ms) { sleeps.push_back(ms); }};

  // Frames until the shake's next force has reached the device. The clock stands still
  // meanwhile, so every force carries the tick at which it became due.
  void frameUntilForces(size_t n) {
    // The limit is real time, not the manual clock, so a force that never comes fails the test
    // after ten seconds instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake->forcesSeen().size() < n && std::chrono::steady_clock::now() < deadline) {
      wheel.wheelFrame();
      std::this_thread::yield();
    }
    // One wheelFrame call sends at most one force, so the loop cannot overshoot n by itself; a
    // larger count means that forces had already arrived before the call.
    ASSERT_EQ(fake->forcesSeen().size(), n);
  }
  // A few frames in which nothing may reach the device.
  void idleFrames() {
    for (int i = 0; i < 50; ++i) {
      wheel.wheelFrame();
      std::this_thread::yield();
    }
  }
};

TEST_F(WheelTest, ShakeAfterResetPullsOneWayThenTheOtherThenCentresOnTheSpring) {
  ASSERT_TRUE(wheel.startWheel(0, 255));
  const uint32_t t0 = clock.tickMs();
  wheel.wheelAfterStart(true);
  frameUntilForces(1);
  // Each step's force holds exactly its time: one millisecond short, nothing changes.
  const struct {
    uint32_t holdMs;
    int32_t next;
  } steps[] = {{1500, 4000}, {1000, -2000}, {1500, -4000}, {1000, 0}};
  // The first frame has already sent 2000, so the loop starts with one force seen and each entry
  // names the force that follows the hold.
  size_t seen = 1;
  for (const auto& s : steps) {
    // For the first step this stops at 1499 ms, where 2000 must still hold; the single millisecond
    // added below reaches 1500 and brings 4000.
    clock.advanceMs(s.holdMs - 1);
    idleFrames();
    EXPECT_EQ(fake->forcesSeen().size(), seen) << "changed before its time";
    clock.advanceMs(1);
    frameUntilForces(++seen);
  }
  // The times are running sums of the holds: 1500, then 2500, 4000 and 5000 ms after the first
  // frame.
  const std::vector<std::pair<uint32_t, int32_t>> expected = {
      {t0, 2000}, {t0 + 1500, 4000}, {t0 + 2500, -2000}, {t0 + 4000, -4000}, {t0 + 5000, 0}};
  EXPECT_EQ(fake->forcesSeen(), expected);
  EXPECT_FALSE(wheel.shaking());
  ASSERT_EQ(fake->springStarts.size(), 1u);
  EXPECT_EQ(fake->springStarts[0], t0 + 5000) << "the spring takes over after the final 0";
  // A further whole pattern length passes, which would expose a shake that repeats or a 0 that is
  // sent again.
  clock.advanceMs(5000);
  idleFrames();
  EXPECT_EQ(fake->forcesSeen().size(), 5u);
}

TEST_F(WheelTest, TheShakeBeginsWithTheFirstFrameSoAWaitBeforeItCostsNoStep) {
  ASSERT_TRUE(wheel.startWheel());
  wheel.wheelAfterStart(true);
  // The start time is taken in the first frame, not in wheelAfterStart. Counted from the call,
  // these 1500 ms would use up the first step and the first force would be 4000.
  clock.advanceMs(1500);  // the shell waits before its first frame after a boot
  const uint32_t first = clock.tickMs();
  frameUntilForces(1);
  EXPECT_EQ(fake->forcesSeen()[0], std::make_pair(first, int32_t(2000)));
  clock.advanceMs(1500);
  frameUntilForces(2);
  EXPECT_EQ(fake->forcesSeen()[1], std::make_pair(first + 1500, int32_t(4000)));
}

TEST_F(WheelTest, WithoutResetOnlyTheSpringStartsAndOnlyOnce) {
  ASSERT_TRUE(wheel.startWheel());
  wheel.wheelAfterStart(false);
  // The second call finds springStarted_ set and does not reach the device.
  wheel.wheelAfterStart(false);
  // Longer than the 5000 ms pattern, so a shake started by mistake would have shown its forces by
  // now.
  clock.advanceMs(6000);
  idleFrames();
  EXPECT_EQ(fake->springStarts.size(), 1u);
  EXPECT_TRUE(fake->forcesSeen().empty());
  // startWheel passes a default springCondition, so these values pin the defaults of that struct.
  EXPECT_EQ(fake->spring.positiveCoefficient, 3000);
  EXPECT_EQ(fake->spring.negativeCoefficient, 3000);
  EXPECT_EQ(fake->spring.positiveSaturation, 6000);
  EXPECT_EQ(fake->spring.negativeSaturation, 6000);
  EXPECT_EQ(fake->spring.deadBand, 500);
  EXPECT_EQ(fake->spring.offset, 0);
}

TEST_F(WheelTest, StoppingDuringAShakeEndsItAtOnceAndReleasesTheDevice) {
  ASSERT_TRUE(wheel.startWheel());
  wheel.wheelAfterStart(true);
  frameUntilForces(1);
  // 700 ms is well inside the first step of 1500 ms, so the stop interrupts a force that is still
  // being held.
  clock.advanceMs(700);
  ASSERT_TRUE(wheel.shaking());
  wheel.stopWheel();
  EXPECT_FALSE(wheel.shaking());
  EXPECT_FALSE(wheel.running());
  EXPECT_EQ(fake->devicesAlive, 0);
  EXPECT_FALSE(fake->acquired);
  EXPECT_FALSE(fake->effectsAlive);
  // Only the last four calls are compared, which fixes the release order without depending on how
  // the device was opened.
  std::vector<std::string> tail(fake->calls.end() - 4, fake->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"unacquire", "releaseEffects", "releaseDevice", "releaseInput"}));
  EXPECT_EQ(wheel.wheelPosition(), 0);
  EXPECT_EQ(fake->forcesSeen().size(), 1u) << "nothing is applied after the stop";
}

TEST_F(WheelTest, AShakeDuringAShakeStartsThePatternAgain) {
  ASSERT_TRUE(wheel.startWheel());
  wheel.wheelAfterStart(true);
  frameUntilForces(1);
  clock.advanceMs(1500);
  frameUntilForces(2);
  // The restart comes while the second step's 4000 is applied. The next frame takes a new start
  // time and forgets the applied step, so 2000 is sent without the clock moving.
  wheel.wheelAfterStart(true);
  frameUntilForces(3);
  EXPECT_EQ(fake->forcesSeen()[2].second, 2000);
  // The interrupted pattern never reached its final 0, the point where wheelFrame starts the
  // spring.
  EXPECT_TRUE(fake->springStarts.empty());
}

// One refusal takes two devices and one pause, and two refusals take three devices and two pauses.
// Three refusals also take three devices and two pauses, but the start fails.
TEST_F(WheelTest, AutoCentreRefusedIsTriedThreeTimesThreeSecondsApartBeforeTheWheelIsGivenUp) {
  struct Case {
    int failures;
    bool starts;
  } cases[] = {{1, true}, {2, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    auto state = std::make_shared<fakeWheelState>(clock);
    state->autoCentreFailures = c.failures;
    std::vector<uint32_t> pauses;
    forceFeedbackWheel w(fakeWheelFactory(state), clock, [&](uint32_t ms) { pauses.push_back(ms); });
    platform::DebugCapture capture;
    EXPECT_EQ(w.startWheel(), c.starts);
    EXPECT_EQ(state->devicesMade, std::min(c.failures + 1, 3));
    EXPECT_EQ(pauses, std::vector<uint32_t>(size_t(std::min(c.failures, 2)), 3000u));
    int messages = 0;
    // The whole line is compared, so the message for a refused axis range, which begins with the
    // same words, is not counted.
    for (const std::string& l : capture.lines()) messages += l == "ERROR: ffwheel: SetProperty";
    EXPECT_EQ(messages, c.failures);
    EXPECT_EQ(state->devicesAlive, c.starts ? 1 : 0) << "a refused device is released before the next try";
  }
}

TEST_F(WheelTest, EveryFailedStepLeavesTheWheelNotRunningWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(fakeWheelState&)> arrange;
    // The case without a controller logs a plain line with no ERROR prefix, because a cabinet
    // without a wheel is not treated as an error.
    const char* message;  // null: no error line
  } cases[] = {
      {"no game controller system", [](fakeWheelState& s) { s.initializeFails = true; }, "ERROR: ffwheel: Initialize"},
      {"enumeration fails", [](fakeWheelState& s) { s.search = wheelSearch::failed; }, "ERROR: ffwheel: EnumDevices"},
      {"no force-feedback controller", [](fakeWheelState& s) { s.search = wheelSearch::none; }, nullptr},
      {"no force-feedback axis", [](fakeWheelState& s) { s.axes = 0; }, "ERROR: ffwheel: numAxis<1"},
      {"axes cannot be counted", [](fakeWheelState& s) { s.axes = -1; }, "ERROR: ffwheel: EnumAxes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<fakeWheelState>(clock);
    c.arrange(*state);
    // Only a refused auto-centre leads to a pause, so a sleep in any of these cases means that the
    // wrong failure was retried.
    forceFeedbackWheel w(fakeWheelFactory(state), clock, [](uint32_t) { FAIL() << "no retry for this failure"; });
    platform::DebugCapture capture;
    EXPECT_FALSE(w.startWheel());
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.wheelPosition(), 0);
    // With no running wheel this must not leave a shake pending, which shaking() would report.
    w.wheelAfterStart(true);
    w.wheelFrame();
    EXPECT_FALSE(w.shaking());
    EXPECT_EQ(state->devicesMade, 1);
    EXPECT_EQ(state->devicesAlive, 0);
    bool found = false, anyError = false;
    for (const std::string& l : capture.lines()) {
      // The captured lines are searched for the message because a failure can log more than one:
      // an axis count of -1 gives EnumAxes and then numAxis<1.
      if (c.message && l == c.message) found = true;
      if (l.rfind("ERROR:", 0) == 0) anyError = true;
    }
    if (c.message) EXPECT_TRUE(found) << c.message;
    else EXPECT_FALSE(anyError);
  }
}

TEST_F(WheelTest, PositionIsTheXAxisInTheStartedRange) {
  ASSERT_TRUE(wheel.startWheel(0, 255));
  EXPECT_EQ(fake->minimum, 0);
  EXPECT_EQ(fake->maximum, 255);
  fake->rawX = 500;
  // As 1000 gives 255 below, 500 is the halfway point, 127.5, and the expected result drops the
  // fraction.
  EXPECT_EQ(wheel.wheelPosition(), 127);
  fake->rawX = 1000;
  EXPECT_EQ(wheel.wheelPosition(), 255);
  fake->readFails = true;
  // A failed read gives 0 rather than the last position. In this range 0 is also the minimum, so a
  // caller cannot tell the two apart by the value.
  EXPECT_EQ(wheel.wheelPosition(), 0);
}

}  // namespace
}  // namespace krv::console::testing
