// The driver behind the exports, on a manual clock with a recording output layer:
// open and close, ranges and the translation flag, commands with and without a loop,
// enable and disable, refresh, feedback, and the named events in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/tests/driver_test_support.h"
#include "platform/debug_out.h"

using namespace krv::motion;
using namespace krv::motion::testing;
using krv::kRootKey;
using krv::platform::ManualClock;
using krv::testkit::TestWorld;

namespace {

// Runs a MotionDriver on a clock that moves only when a test or a ClockPump advances it, so a test
// counts loop passes exactly. Tests write their settings and change env before make() and
// initMotion, then read results from the feedback, the loop state, or the output and latency
// recorders.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    env.clock = &clock;
    // Sleeps are noted and return at once, so settling without a loop takes no real time and its
    // steps can be counted.
    env.sleepMs = [this](uint32_t ms) { sleeps.push_back(ms); };
    env.cpuLatency = latency;
  }
  ~DriverTest() override {
    if (driver && driver->isOpen()) {
      // Closing waits for rest on the driver's clock, so something has to advance that clock
      // during the call. The same holds for an initMotion on a driver that is already open.
      ClockPump pump(clock, 10);
      driver->closeMotion();
    }
  }

  MotionDriver& make(bool nullDriver = true) {
    // The new driver is built before the assignment destroys the previous one, and both use the
    // same output record. Tests that call this in a loop close each driver before making the next.
    driver = std::make_unique<MotionDriver>(recordingVariant(output, nullDriver), env);
    return *driver;
  }
  // Runs the loop for n periods of 10 ms.
  void run(int passes) {
    for (int i = 0; i < passes; ++i) clock.advanceMs(10);
  }
  std::array<double, 6> feedback() {
    std::array<double, 6> out{};
    driver->feedbackActuators(out.data());
    return out;
  }
  static std::array<double, 6> commands(double v) {
    std::array<double, 6> c;
    c.fill(v);
    return c;
  }
  // Runs the loop until actuator 0 is at `v` (with a bound), sending the commands again
  // every 20 ms as the motion server does.
  bool driveTo(double v, int maxPasses = 2000) {
    // Resending is part of the movement: the first command after a rest runs at settle speed, and
    // only a second one, arriving while the timer runs, lifts that limit. Only actuator 0 is
    // checked, which is enough because all six get the same value. The default bound is 2000
    // passes, 20 seconds of driver time.
    auto c = commands(v);
    for (int i = 0; i < maxPasses; ++i) {
      if (i % 2 == 0) driver->updateActuators(c.data());
      clock.advanceMs(10);
      if (std::fabs(feedback()[0] - v) < 1e-6) return true;
    }
    return false;
  }

  TestWorld world;
  ManualClock clock;
  DriverEnvironment env;
  std::vector<uint32_t> sleeps;
  // Shared with the output layer, so its counts run on across a close and a new open.
  std::shared_ptr<OutputRecord> output = std::make_shared<OutputRecord>();
  std::shared_ptr<krv::platform::RecordingCpuLatency> latency = std::make_shared<krv::platform::RecordingCpuLatency>();
  // Declared last and therefore destroyed first, while the clock, the environment and the
  // recorders it uses still exist.
  std::unique_ptr<MotionDriver> driver;
};

}  // namespace

TEST_F(DriverTest, MotionRangeIsZeroBeforeOpenAndForAnUnknownDegreeOfFreedom) {
  MotionDriver& d = make();
  EXPECT_EQ(d.getMotionRange(2), 0.0);
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_EQ(d.getMotionRange(2), 0.039116);
  EXPECT_EQ(d.getMotionRange(6), 0.0);
  EXPECT_EQ(d.getMotionRange(-1), 0.0);
  EXPECT_EQ(d.getMotionRange(3), 0.19146261894379055);
}

// The three-crank kinds have no travel of their own in x, y and yaw, so those ranges are exactly
// 0; only heave, roll and pitch differ between the kinds.
TEST_F(DriverTest, MotionRangeOfTheThreeCrankKinds) {
  struct Case {
    uint32_t kind;
    std::array<double, 6> range;
  } cases[] = {
      {5, {0, 0, 0.0381, 0.20490165418414777, 0.17732545200263555, 0}},
      {4, {0, 0, 0.0254, 0.11013027580084943, 0.09529497715889666, 0}},
  };
  for (const Case& c : cases) {
    krv::writeDword(kRootKey, "MotionType", c.kind);
    MotionDriver& d = make();
    ASSERT_EQ(d.initMotion(10), 0);
    for (int dof = 0; dof < 6; ++dof) EXPECT_EQ(d.getMotionRange(dof), c.range[size_t(dof)]) << c.kind << "/" << dof;
    ClockPump pump(clock, 10);
    EXPECT_EQ(d.closeMotion(), 0);
  }
}

TEST_F(DriverTest, AnyMotionRangeCallEndsTranslationToTiltUntilTheNextOpen) {
  krv::writeDword(kRootKey, "MotionType", 4);
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  auto tiltFor = [&] {
    // updateMotion rewrites both arrays, so each call starts from a fresh pose.
    double pos[3] = {0.01, 0.0, 0.0}, ori[3] = {0.0, 0.0, 0.0};
    int32_t reach[6];
    d.updateMotion(pos, ori, reach);
    EXPECT_EQ(pos[1], 0.0);  // x and y are always the mechanism's own
    return ori[1];
  };
  // With the flag set, x becomes pitch: 0.01 m times 3.3333 is 0.0333, whose arctangent, negated,
  // is about -0.0333 rad.
  EXPECT_NEAR(tiltFor(), -std::atan(3.3333333333333335 * 0.01), 1e-12);
  d.getMotionRange(42);  // even an unknown degree of freedom
  EXPECT_EQ(tiltFor(), 0.0);
  ClockPump pump(clock, 10);
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_NE(tiltFor(), 0.0);
}

TEST_F(DriverTest, UpdateMotionRewritesTheCallersPoseWithTheClampedOne) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  double pos[3] = {0.5, 0.0, 0.0}, ori[3] = {0.0, 0.0, 1.0};
  // The sevens show that reach is really written: zeros afterwards can only come from the driver.
  int32_t reach[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(d.updateMotion(pos, ori, reach), 0);
  EXPECT_EQ(pos[0], 0.028194);
  EXPECT_EQ(ori[2], 0.11711159280882721);
  for (int r : reach) EXPECT_EQ(r, 0);
}

// A pose sent before the first open gives the update error, not the open error that the other
// operations return. The position is required, while reach may be null.
TEST_F(DriverTest, UpdateMotionWithoutConfigurationOrPoseFails) {
  MotionDriver& d = make();
  double pos[3] = {0, 0, 0}, ori[3] = {0, 0, 0};
  EXPECT_EQ(d.updateMotion(pos, ori, nullptr), kDeviceUpdateError);
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_EQ(d.updateMotion(nullptr, ori, nullptr), kDeviceUpdateError);
  EXPECT_EQ(d.updateMotion(pos, ori, nullptr), 0);
}

TEST_F(DriverTest, OperationsOnAClosedDriverAreRefused) {
  MotionDriver& d = make();
  double c[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.closeMotion(), kDeviceOpenError);
  EXPECT_EQ(d.updateActuators(c), kDeviceOpenError);
  EXPECT_EQ(d.settleMotion(), kDeviceOpenError);
  EXPECT_EQ(d.feedbackActuators(c), kDeviceOpenError);
  ASSERT_EQ(d.initMotion(10), 0);
  // Even on an open driver a null buffer is answered with the open error.
  EXPECT_EQ(d.feedbackActuators(nullptr), kDeviceOpenError);
}

TEST_F(DriverTest, LoopPeriodComesFromMotionRefreshOrTheCaller) {
  struct Case {
    int refresh;  // -2: absent
    int32_t periodMs;
    uint32_t expected;
  } cases[] = {{-2, 10, 10}, {-1, 25, 25}, {20, 10, 20}, {0, 10, 0}, {-2, -5, 10}};
  for (const Case& c : cases) {
    if (c.refresh == -2)
      krv::deleteSetting(kRootKey, "MotionRefresh");
    else
      krv::writeDword(kRootKey, "MotionRefresh", uint32_t(c.refresh));
    MotionDriver& d = make();
    ASSERT_EQ(d.initMotion(c.periodMs), 0);
    EXPECT_EQ(d.loopPeriodMs(), c.expected) << c.refresh << "/" << c.periodMs;
    ClockPump pump(clock, 10);
    d.closeMotion();
  }
}

TEST_F(DriverTest, WithoutALoopCommandsAreWrittenAtOnceAndSettlingStepsDownEvery15Ms) {
  krv::writeDword(kRootKey, "MotionRefresh", 0);
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_FALSE(d.loopTimerRunning());
  // Drops what opening wrote and slept, so that the counts below belong to the command and the
  // settling alone.
  output->takeWrites();
  sleeps.clear();
  double c[6] = {1.0, 0.5, 2.0, -3.0, 0.0, 1.0};
  ASSERT_EQ(d.updateActuators(c), 0);
  auto writes = output->takeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (Commands{1.0f, 0.5f, 1.0f, -1.0f, 0.0f, 1.0f}));
  auto fb = feedback();
  EXPECT_EQ(fb[2], 1.0);  // the accepted, clamped commands

  ASSERT_EQ(d.settleMotion(), 0);
  writes = output->takeWrites();
  const float step = 0.0025f / 4 * 15;  // settle speed (per ms) times 15 ms
  // A step is 0.0025 / 4 * 15 = 0.009375. The longest way, from +1 to -1, takes 2 / 0.009375 =
  // 213.3 steps, so 214 writes, the last of them cut off at -1.
  const size_t expected = size_t(int(2.0f / step) + 1);
  ASSERT_EQ(writes.size(), expected);
  EXPECT_EQ(sleeps, std::vector<uint32_t>(expected, 15u));
  EXPECT_NEAR(writes[0][0], 1.0f - step, 1e-6);
  EXPECT_NEAR(writes[0][1], 0.5f - step, 1e-6);
  // Actuators that started lower reach -1 sooner and stay there, so successive writes may be equal
  // but must not rise.
  for (size_t n = 1; n < writes.size(); ++n)
    for (int i = 0; i < 6; ++i) EXPECT_LE(writes[n][size_t(i)], writes[n - 1][size_t(i)]);
  EXPECT_EQ(writes.back(), (Commands{-1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(feedback()[0], -1.0);
}

// With no loop in between, the write happens inside updateActuators, so its failure reaches the
// caller directly.
TEST_F(DriverTest, WithoutALoopAFailingWriteFailsTheCommand) {
  krv::writeDword(kRootKey, "MotionRefresh", 0);
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  output->failWrite = true;
  double c[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.updateActuators(c), kDeviceUpdateError);
}

TEST_F(DriverTest, TheLoopMovesTowardsCommandsAndStopsItsTimerAtRest) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.25));
  auto fb = feedback();
  for (double v : fb) EXPECT_NEAR(v, 0.25, 1e-6);
  EXPECT_TRUE(d.loopTimerRunning());
  // The timer stops when more than 50 ticks have passed since the last movement, which takes a
  // 51st pass; the 52nd leaves room for one last correction of the position.
  run(52);  // more than the idle timeout of 50 ticks
  EXPECT_FALSE(d.loopTimerRunning());
  // The loop's positions are what the output got.
  EXPECT_NEAR(output->lastWrite()[0], 0.25f, 1e-6);
  // The next command starts the timer again.
  auto c = commands(0.0);
  EXPECT_EQ(d.updateActuators(c.data()), 0);
  EXPECT_TRUE(d.loopTimerRunning());
}

// The CPUs' wake-up latency makes the loop's ticks late; the driver holds the PM QoS
// request at 0 exactly while the platform is enabled and moving.
TEST_F(DriverTest, TheCpuLatencyRequestIsHeldAtZeroWhileEnabledAndMovingAndReleasedAtRest) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  run(60);  // the settle of open comes to rest
  EXPECT_EQ(latency->holds(), 0) << "opening does not move an enabled platform";
  ASSERT_TRUE(driveTo(0.25));
  EXPECT_TRUE(latency->held());
  EXPECT_EQ(latency->latency(), 0);
  EXPECT_EQ(latency->holds(), 1) << "one request for the whole movement";
  run(52);  // at rest: the loop stops its timer
  ASSERT_FALSE(d.loopTimerRunning());
  EXPECT_FALSE(latency->held());
  EXPECT_EQ(latency->releases(), 1);
  auto c = commands(0.0);
  ASSERT_EQ(d.updateActuators(c.data()), 0);
  EXPECT_TRUE(latency->held()) << "moving again";
  EXPECT_EQ(latency->holds(), 2);
}

// The refused command is still remembered, so enabling alone starts a movement and takes the
// request. Disabling gives it back at once although the loop goes on settling, and the 400 passes
// that follow must not take it a second time.
TEST_F(DriverTest, TheCpuLatencyRequestIsNotHeldWhileDisabledAndIsReleasedByDisable) {
  krv::writeDword(kRootKey, "MotionDisable", 1);
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  auto c = commands(0.4);
  EXPECT_EQ(d.updateActuators(c.data()), kDeviceUpdateError);
  run(10);
  EXPECT_EQ(latency->holds(), 0);
  d.enableMotion();  // the platform moves to the command it was given
  EXPECT_TRUE(latency->held());
  run(100);
  d.disableMotion();  // settling while disabled does not need it
  EXPECT_FALSE(latency->held());
  EXPECT_TRUE(d.loopTimerRunning()) << "still settling";
  run(400);
  EXPECT_EQ(latency->holds(), 1);
  EXPECT_EQ(latency->releases(), 1);
}

TEST_F(DriverTest, CloseReleasesTheCpuLatencyRequest) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.5));
  ASSERT_TRUE(latency->held());
  {
    ClockPump pump(clock, 10);
    EXPECT_EQ(d.closeMotion(), 0);
  }
  EXPECT_FALSE(latency->held());
  EXPECT_EQ(latency->releases(), 1);
}

TEST_F(DriverTest, ACpuLatencyRequestThatCannotBeHeldIsSaidOnceAndThePlatformStillMoves) {
  // The path does not exist, so taking the request fails. It has to be set before make() hands the
  // environment to the driver.
  env.cpuLatency = krv::platform::makeCpuLatencyRequest(world.path("no-such-device"));
  krv::platform::DebugCapture log;
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  // Each target is followed by a full rest, so the driver starts moving from rest three times and
  // has three occasions to complain; one line is expected.
  for (double target : {0.3, -0.2, 0.1}) {
    ASSERT_TRUE(driveTo(target)) << target;
    run(52);
    ASSERT_FALSE(d.loopTimerRunning());
  }
  int lines = 0;
  for (const auto& line : log.lines()) lines += line.find("CpuLatency:") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(log.contains("no-such-device"));
}

TEST_F(DriverTest, FirstCommandAtRestMovesAtSettleSpeedTheNextAtTheNormalLimit) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  run(60);  // the settle of open comes to rest
  ASSERT_FALSE(d.loopTimerRunning());
  auto c = commands(1.0);
  ASSERT_EQ(d.updateActuators(c.data()), 0);
  run(10);
  // The settle speed is a quarter of the normal limit: 0.0025 / 4 * 10 = 0.00625 per tick.
  EXPECT_FLOAT_EQ(d.loopState().actuators[0].vel, 0.00625f);
  ASSERT_EQ(d.updateActuators(c.data()), 0);
  // Going from 0.00625 to 0.025 in three passes needs an acceleration limit of at least 0.00625
  // per tick; a smaller default would need more passes here.
  run(3);
  EXPECT_FLOAT_EQ(d.loopState().actuators[0].vel, 0.025f);
}

TEST_F(DriverTest, ACommandWhileDisabledIsRefusedAndReachedAfterEnable) {
  krv::writeDword(kRootKey, "MotionDisable", 1);
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_FALSE(d.isEnabled());
  auto c = commands(0.4);
  EXPECT_EQ(d.updateActuators(c.data()), kDeviceUpdateError);
  run(100);
  // The refused command must not move the platform while it is disabled, however long the clock
  // runs.
  EXPECT_EQ(feedback()[0], -1.0);
  d.enableMotion();
  EXPECT_TRUE(d.isEnabled());
  // The ramp counter starts at 10000 / 10 ms = 1000.
  EXPECT_EQ(d.loopState().rampCounter, 1000);
  run(400);
  for (double v : feedback()) EXPECT_NEAR(v, 0.4, 1e-6);
}

TEST_F(DriverTest, DisableSettlesAndKeepsTheRequestedCommandsForTheNextEnable) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.3));
  d.disableMotion();
  EXPECT_TRUE(d.loopState().settle);
  // From 0.3 down to -1 is 1.3, about 208 passes at 0.00625 each, so 400 are enough to arrive.
  run(400);
  for (double v : feedback()) EXPECT_EQ(v, -1.0);
  // No new command is sent: the platform returns to 0.3 from what the driver kept through the
  // disable.
  d.enableMotion();
  run(400);
  for (double v : feedback()) EXPECT_NEAR(v, 0.3, 1e-6);
}

TEST_F(DriverTest, RefreshRereadsTheConfigurationAndKeepsThePlatformWhereItIs) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.2));
  krv::writeText(kRootKey, "MotionVelMax", "0.005");
  krv::writeText(krv::motion::kCalibrationKey, "motor0center", "0.1");
  // Opening may already have recalibrated, so the test compares against the count taken just
  // before the refresh.
  const int recalibrations = output->recalibrations;
  d.refreshMotion();
  EXPECT_EQ(output->recalibrations, recalibrations + 1);
  // 0.005 per millisecond times the 10 ms period.
  EXPECT_FLOAT_EQ(d.loopState().speedLimit, 0.05f);
  EXPECT_FLOAT_EQ(d.config().calibration.center[0], 0.1f);
  run(100);
  for (double v : feedback()) EXPECT_NEAR(v, 0.2, 1e-6);
}

// A refresh must neither lift a disabled platform nor lose the commands waiting for the next
// enable.
TEST_F(DriverTest, RefreshWhileDisabledKeepsTheCommandsForEnable) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.3));
  d.disableMotion();
  run(400);
  d.refreshMotion();
  run(100);
  EXPECT_EQ(feedback()[0], -1.0);
  d.enableMotion();
  run(400);
  EXPECT_NEAR(feedback()[0], 0.3, 1e-6);
}

TEST_F(DriverTest, FeedbackReportsThreeActuatorsForTheThreeCrankKinds) {
  for (uint32_t kind : {4u, 5u, 1u}) {
    krv::writeDword(kRootKey, "MotionType", kind);
    MotionDriver& d = make();
    ASSERT_EQ(d.initMotion(10), 0);
    // The nines show that all six entries are written, even where the returned count is 3.
    double out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(d.feedbackActuators(out), kind == 1 ? 6 : 3);
    for (double v : out) EXPECT_EQ(v, -1.0);
    ClockPump pump(clock, 10);
    d.closeMotion();
  }
}

TEST_F(DriverTest, CommandsThatAreNotNumbersAreRefusedAndThePlatformKeepsItsTarget) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.1));
  // One bad entry refuses the whole set: the five valid 0.5 values must not be applied either, or
  // the platform would leave 0.1 in the passes that follow.
  double bad[6] = {0.5, NAN, 0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(d.updateActuators(bad), kDeviceUpdateError);
  run(100);
  for (double v : feedback()) EXPECT_NEAR(v, 0.1, 1e-6);
  double pos[3] = {NAN, 0, 0}, ori[3] = {0, 0, 0};
  EXPECT_EQ(d.updateMotion(pos, ori, nullptr), kDeviceUpdateError);
  // A pose beyond the cranks' reach gives no number for some actuator: refused the same way.
  double far[3] = {0.028194, 0, -0.039116}, tilt[3] = {0, 0.1752310569002422, 0};
  // The x and z used here are as large as the limits checked in earlier tests, so clamping leaves
  // them alone; it is the combination with the pitch that the cranks cannot reach.
  EXPECT_EQ(d.updateMotion(far, tilt, nullptr), kDeviceUpdateError);
  run(100);
  for (double v : feedback()) EXPECT_NEAR(v, 0.1, 1e-6);
}

TEST_F(DriverTest, AnOutputThatCannotOpenLeavesTheDriverClosed) {
  output->failOpen = true;
  MotionDriver& d = make();
  EXPECT_EQ(d.initMotion(10), kDeviceOpenError);
  EXPECT_FALSE(d.isOpen());
  double c[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.updateActuators(c), kDeviceOpenError);
}

TEST_F(DriverTest, CloseSettlesStopsTheLoopAndClosesTheOutput) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.5));
  {
    // The inner scope ends the pump before the checks, so the clock stands still while they run.
    ClockPump pump(clock, 10);
    EXPECT_EQ(d.closeMotion(), 0);
  }
  EXPECT_FALSE(d.isOpen());
  EXPECT_FALSE(d.loopTimerRunning());
  EXPECT_EQ(output->closes, 1);
  // The last write being the lowest position shows that the output closed only after the platform
  // had settled.
  EXPECT_EQ(output->lastWrite(), (Commands{-1, -1, -1, -1, -1, -1}));
}

// Closing waits for rest on the driver's clock however slowly that clock moves in real
// time, as a test's clock does on a busy machine: here each 10 ms step comes after 50 ms,
// so coming to rest takes longer in real time than the 3000 ms the wait allows.
TEST_F(DriverTest, CloseWaitsForRestOnTheDriversClockHoweverSlowlyItMoves) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  // The starting height sets the length of the wait: from -0.6 to -1 is 0.4, at least 64 passes at
  // 0.00625, and at 50 ms of real time each that is 3200 ms, just over the 3000. A lower start
  // would make the check on real time fail.
  ASSERT_TRUE(driveTo(-0.6));
  std::atomic<bool> closed{false};
  // closeMotion blocks until the platform rests, so it runs on its own thread while this one moves
  // the clock.
  std::thread closer([&] {
    EXPECT_EQ(d.closeMotion(), 0);
    closed = true;
  });
  int steps = 0;
  for (; !closed && steps < 1000; ++steps) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.advanceMs(10);
  }
  closer.join();
  EXPECT_GT(steps * 50, 3000) << "the real time the rest took";
  EXPECT_EQ(output->lastWrite(), (Commands{-1, -1, -1, -1, -1, -1})) << "closed at rest";
}

TEST_F(DriverTest, AFailingCloseReportsAndTheDriverStaysOpen) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  output->failClose = true;
  {
    ClockPump pump(clock, 10);
    EXPECT_EQ(d.closeMotion(), kDeviceCloseError);
  }
  EXPECT_TRUE(d.isOpen());
  {
    ClockPump pump(clock, 10);
    // Opening an open driver closes it first, so the failing close comes back as the result of
    // initMotion.
    EXPECT_EQ(d.initMotion(10), kDeviceCloseError);
  }
  // With the failure lifted, the same driver can still be closed, so the failed attempts left it
  // usable.
  output->failClose = false;
  ClockPump pump(clock, 10);
  EXPECT_EQ(d.closeMotion(), 0);
}

TEST_F(DriverTest, OpeningAnOpenDriverClosesItFirst) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  {
    // The second initMotion closes the driver itself and waits for rest while doing so, hence the
    // pump.
    ClockPump pump(clock, 10);
    ASSERT_EQ(d.initMotion(10), 0);
  }
  EXPECT_EQ(output->opens, 2);
  EXPECT_EQ(output->closes, 1);
}

TEST_F(DriverTest, OpenSaysOnceWhetherTheLoopGotRealTimePriority) {
  krv::platform::DebugCapture capture;
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  // Lets the loop come to rest and stop its timer, so that the next command has to start it again;
  // that second start must not repeat the message.
  run(60);
  auto c = commands(0.0);
  d.updateActuators(c.data());  // starts the timer again
  int said = 0;
  for (const std::string& line : capture.lines())
    if (line.find("real-time priority") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

TEST_F(DriverTest, TheNamedEventsDriveDisableEnableAndRefresh) {
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  ASSERT_TRUE(driveTo(0.2));
  using krv::platform::EventReset;
  using krv::platform::NamedEvent;
  // Opened by name, as another process would do it; setting one reaches the driver's control
  // thread.
  auto disable = NamedEvent::open(krv::KRV_MOTION_DISABLE, EventReset::Auto);
  auto enable = NamedEvent::open(krv::KRV_MOTION_ENABLE, EventReset::Auto);
  auto refresh = NamedEvent::open(krv::KRV_MOTION_REFRESH, EventReset::Auto);
  ASSERT_TRUE(disable && enable && refresh);

  disable->set();
  // The count is the total of signals handled, so it rises by one with each step. Waiting before
  // setting the next event keeps the order certain, as the control thread runs on its own.
  ASSERT_TRUE(d.waitForControlSignals(1, 5000));
  EXPECT_FALSE(d.isEnabled());
  enable->set();
  ASSERT_TRUE(d.waitForControlSignals(2, 5000));
  EXPECT_TRUE(d.isEnabled());
  // Written before the signal, because the refresh reads the settings when it handles the event;
  // the count of 3 below shows that the new kind was taken over.
  krv::writeDword(kRootKey, "MotionType", 4);
  refresh->set();
  ASSERT_TRUE(d.waitForControlSignals(3, 5000));
  double out[6];
  EXPECT_EQ(d.feedbackActuators(out), 3);
}

TEST_F(DriverTest, SignalsSetBeforeOpenAreCleared) {
  using krv::platform::EventReset;
  using krv::platform::NamedEvent;
  auto disable = NamedEvent::open(krv::KRV_MOTION_DISABLE, EventReset::Auto);
  ASSERT_TRUE(disable);
  // Set before the driver opens, so the signal is already pending when the control thread starts;
  // left uncleared, it would disable the platform at once.
  disable->set();
  MotionDriver& d = make();
  ASSERT_EQ(d.initMotion(10), 0);
  // Once the control thread waits, it has taken any signal that was pending.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (disable->waiterCount() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_GE(disable->waiterCount(), 1);
  EXPECT_EQ(d.controlSignalsHandled(), 0u);
  EXPECT_TRUE(d.isEnabled());
}
