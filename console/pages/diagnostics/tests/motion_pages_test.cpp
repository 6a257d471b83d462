// "Motion Diagnostics", the motion and motor tests and the motor calibration pages on
// the manual clock, driving the real motion driver (its loop on the same clock) through
// the shell's binding; the driver's output checks every move against its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "console/menu/action_items.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "console/pages/diagnostics/motion_pages.h"
#include "console/pages/diagnostics/motor_calibration_page.h"
#include "console/pages/diagnostics/tests/diagnostics_world.h"
#include "platform/process_lock.h"

namespace krv::console::testing {
namespace {

std::string storedText(const char* key, const std::string& name) { return readText(key, name.c_str(), "<absent>"); }
std::string motorValue(const std::string& name) { return storedText(kMotionCalibrationKey, name); }

class MotionPagesTest : public DiagnosticsWorld {
 protected:
  void openConsole(bool extended = false) {
    writeDword(kRootKey, "ClockOffset", 0);
    context.extendedAccess = extended;
    if (!motionStarted_) {
      startMotion();
      motionStarted_ = true;
    }
    registerDiagnosticPages(registry, nullptr);
    build();
    motion = dynamic_cast<motionPage*>(tree.entries[size_t(consoleEntry::motionDiagnostics)]);
    ASSERT_NE(motion, nullptr);
  }
  // A second console opening in the same run of the program (same registry).
  void reopenConsole(bool extended = false) {
    withClockRunning([&] { stack.reset(); });
    open();
    context.extendedAccess = extended;
    build();
    motion = dynamic_cast<motionPage*>(tree.entries[size_t(consoleEntry::motionDiagnostics)]);
  }
  void enterSub(const std::string& label) {
    focus(label);
    press(kSetButton);
  }
  menuPage* topPage() const { return stack->topPage(); }
  std::string value(const std::string& label) {
    menuItem* i = item(topPage(), label);
    return i ? i->valueText() : "<no row " + label + ">";
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> l;
    for (int i = 0; i < topPage()->itemCount(); ++i) l.push_back(topPage()->item(i)->label());
    return l;
  }
  // Leaves the top page through its first row ("Exit Menu" or "Done"); the driver may
  // be reopened on the way, which waits for the platform to come to rest.
  void leave() {
    while (topPage()->currentIndex() != 0) press(kSelectButton);
    // The clock runs only once the driver is being closed, so everything before that
    // happens at the moment of the press.
    const int closes = motionStarted_ ? motionReport().closeCalls : 0;
    withClockRunning([&] { press(kSetButton); },
                     [&] { return motionStarted_ && motionReport().closeCalls > closes; });
  }
  void frames(int n, uint32_t ms = 16) {
    for (int i = 0; i < n; ++i) shellFrame(ButtonStates{}, ms);
  }
  // Presses, then waits until the driver's control thread has taken the refresh that
  // the change signalled.
  void pressAndRefresh(int button) {
    const uint64_t before = motionSignalsHandled();
    press(button);
    EXPECT_TRUE(waitForMotionSignals(before + 1)) << "no KRV_MOTION_REFRESH after the change";
  }

  motionPage* motion = nullptr;
  bool motionStarted_ = false;
};

// ------------------------------------------------------------------ Motion Diagnostics

TEST_F(MotionPagesTest, RowsOfMotionDiagnosticsWithAndWithoutExtendedAccess) {
  openConsole();
  enter("Motion Diagnostics");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Motion Scale", "Motion Test", "Motor Test",
                                                "Motor Calibration"}));
  reopenConsole(true);
  enter("Motion Diagnostics");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Motion Scale", "Motion Test", "Motor Test",
                                                "Motor Calibration", "Motion Base Type", "Motion Ride Test"}));
}

TEST_F(MotionPagesTest, MotionScaleAtItsDefaultShowsFiftyPercentAndOneSetGivesSixty) {
  openConsole();
  enter("Motion Diagnostics");
  EXPECT_EQ(value("Motion Scale"), "50%");
  focus("Motion Scale");
  pressAndRefresh(kSetButton);
  EXPECT_EQ(value("Motion Scale"), "60%");
  EXPECT_EQ(storedText(kRootKey, "MotionVelMax"), "0.003000");
  for (int i = 0; i < 4; ++i) press(kSetButton);
  EXPECT_EQ(value("Motion Scale"), "100%");
  press(kSetButton);
  EXPECT_EQ(value("Motion Scale"), "10%") << "a press past the top wraps";
}

TEST_F(MotionPagesTest, AnUnsetBaseTypeIsTakenFromTheFlipSetting) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    uint32_t type;
  } cases[] = {
      {"absent, flip 1", [] { writeDword(kRootKey, "MotionFlip", 1); }, 2},
      {"0, flip 0", [] { writeDword(kRootKey, "MotionType", 0); }, 1},
      {"0, flip 5", [] {
         writeDword(kRootKey, "MotionType", 0);
         writeDword(kRootKey, "MotionFlip", 5);
       }, 1},
      {"3 stays", [] {
         writeDword(kRootKey, "MotionType", 3);
         writeDword(kRootKey, "MotionFlip", 1);
       }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deleteSetting(kRootKey, "MotionType");
    deleteSetting(kRootKey, "MotionFlip");
    c.arrange();
    if (!motion) openConsole();
    else reopenConsole();
    EXPECT_EQ(readDword(kRootKey, "MotionType", 99), c.type);
  }
}

TEST_F(MotionPagesTest, BaseTypeShowsItsLetter) {
  const std::pair<int32_t, const char*> cases[] = {{0, "Undefined"}, {1, "A"}, {2, "B"}, {3, "C"},
                                                   {4, "D"},         {5, "E"}, {6, "Undefined"}, {-1, "Undefined"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(motionTypeItem::typeText(v), text) << v;
  writeDword(kRootKey, "MotionType", 4);
  openConsole(true);
  enter("Motion Diagnostics");
  EXPECT_EQ(value("Motion Base Type"), "D");
  focus("Motion Base Type");
  pressAndRefresh(kSetButton);
  EXPECT_EQ(value("Motion Base Type"), "E");
  EXPECT_EQ(readDword(kRootKey, "MotionType", 0), 5u);
}

TEST_F(MotionPagesTest, RideTestIsQueuedAndEndsTheConsoleWithOne) {
  openConsole(true);
  enter("Motion Diagnostics");
  focus("Motion Ride Test");
  press(kSetButton);
  EXPECT_EQ(value("Motion Ride Test"), "Press SET to confirm");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  press(kSetButton);
  EXPECT_EQ(storedText(kRunOnceKey, "RideTest"), "C:\\korvane\\motiondemo\\motiondemo.exe -test");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

// ------------------------------------------------------------------ the motion check

class MotionCheck;
struct CheckCase {
  const char* name;
  std::function<void(MotionCheck&)> visit;  // inside Motion Diagnostics
  bool recorded;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class MotionCheck : public MotionPagesTest, public ::testing::WithParamInterface<CheckCase> {
 public:
  using MotionPagesTest::enterSub;
  using MotionPagesTest::leave;
  using MotionPagesTest::press;
  using PagesWorld::focus;
  // Every motor of the Motor Test set Down once (from Center: one decrease).
  void everyMotorDown(int except = -1) {
    enterSub("Motor Test");
    for (int k = 0; k < 6; ++k) {
      if (k == except) continue;
      focus("Motor #" + std::to_string(k + 1));
      press(kDecreaseButton);
    }
    leave();
  }
};

TEST_P(MotionCheck, LeavingMotionDiagnosticsRecordsTheCheckOncePerRun) {
  writeText(kRootKey, "MotionScale", "0.50");
  writeDword(kRootKey, "MotionCheckTime", 1000);
  openConsole();
  enter("Motion Diagnostics");
  GetParam().visit(*this);
  const CheckedDriverReport before = motionReport();
  const uint32_t leftAt = clock.secondsSince1970();
  leave();
  ASSERT_EQ(topPage(), tree.root);
  const CheckedDriverReport after = motionReport();
  if (!GetParam().recorded) {
    EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), 1000u);
    EXPECT_EQ(storedText(kRootKey, "MotionScale"), "0.50");
    EXPECT_EQ(after.initCalls, before.initCalls) << "no reload";
    return;
  }
  EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), leftAt);
  EXPECT_EQ(storedText(kRootKey, "MotionScale"), "1.00");
  // The driver was reopened so that it runs at full scale from now on.
  EXPECT_EQ(after.closeCalls, before.closeCalls + 1);
  EXPECT_EQ(after.initCalls, before.initCalls + 1);
  EXPECT_EQ(after.lastInitPeriod, 10);
  EXPECT_TRUE(binding.bound()) << "the binding is bound again";

  // Again in the same run (even in a later console opening): nothing is written.
  writeDword(kRootKey, "MotionCheckTime", 2000);
  writeText(kRootKey, "MotionScale", "0.50");
  enter("Motion Diagnostics");
  GetParam().visit(*this);
  leave();
  reopenConsole();
  enter("Motion Diagnostics");
  GetParam().visit(*this);
  leave();
  EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), 2000u);
  EXPECT_EQ(storedText(kRootKey, "MotionScale"), "0.50");
}

INSTANTIATE_TEST_SUITE_P(
    MotionPages, MotionCheck,
    ::testing::Values(
        CheckCase{"NothingVisited", [](MotionCheck&) {}, false},
        CheckCase{"MotionTestOnly",
                  [](MotionCheck& t) {
                    t.enterSub("Motion Test");
                    t.leave();
                  },
                  false},
        CheckCase{"MotorTestWithEveryMotorDown", [](MotionCheck& t) { t.everyMotorDown(); }, true},
        CheckCase{"MotorTestWithOneMotorNeverDown", [](MotionCheck& t) { t.everyMotorDown(3); }, false},
        CheckCase{"MotorCalibrationVisited",
                  [](MotionCheck& t) {
                    t.enterSub("Motor Calibration");
                    t.leave();
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ motor test

TEST_F(MotionPagesTest, MotorTestDrivesEachMotorToItsEndsWithEveryChangeSentTwice) {
  openConsole();
  enter("Motion Diagnostics");
  enterSub("Motor Test");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Done", "Motor #1", "Motor #2", "Motor #3", "Motor #4", "Motor #5",
                                                "Motor #6"}));
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(value("Motor #" + std::to_string(k)), "Center");
  auto sent = actuatorCommandsSent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), (std::array<double, 6>{}));

  const struct {
    int button;
    const char* shown;
    double command;
  } steps[] = {{kSetButton, "Up", 1}, {kSetButton, "Down", -1}, {kSetButton, "Center", 0}, {kDecreaseButton, "Down", -1}};
  focus("Motor #2");
  for (const auto& s : steps) {
    const size_t before = actuatorCommandsSent().size();
    press(s.button);
    EXPECT_EQ(value("Motor #2"), s.shown);
    sent = actuatorCommandsSent();
    ASSERT_EQ(sent.size(), before + 2) << "updateActuators twice in a row";
    const std::array<double, 6> expected = {0, s.command, 0, 0, 0, 0};
    EXPECT_EQ(sent[before], expected);
    EXPECT_EQ(sent[before + 1], expected);
  }
  leave();
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{})) << "every motor back to its centre";
}

// ------------------------------------------------------------------ motion test

TEST_F(MotionPagesTest, MotionTestHasARowPerAxisOfThePlatformAndItsSpeedControl) {
  openConsole();
  enter("Motion Diagnostics");
  enterSub("Motion Test");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Back-Front", "Left-Right", "Up-Down", "Roll", "Pitch",
                                                "Yaw", "Speed Control"}));
  EXPECT_EQ(value("Speed Control"), "2.0 seconds (full range)");
  focus("Speed Control");
  drawRecorded();
  EXPECT_EQ(inkInRowsFrom(640 - kValueRightMargin), -1) << "the value fits the screen";
  for (int i = 0; i < 10; ++i) press(kSetButton);
  EXPECT_EQ(value("Speed Control"), "3.0 seconds (full range)");
  auto* page = static_cast<motionTestPage*>(topPage());
  EXPECT_EQ(page->halfPeriodMs(), 3000);
  EXPECT_DOUBLE_EQ(page->angularSpeed(), 3.141592653589793 / 3000);
  // The speed stays for the next visit; the rows are built again.
  leave();
  enterSub("Motion Test");
  EXPECT_EQ(value("Speed Control"), "3.0 seconds (full range)");
}

TEST_F(MotionPagesTest, AnAxisSweepsWhileItsRowIsCurrentAndGlidesBackWhenLeft) {
  openConsole();
  enter("Motion Diagnostics");
  enterSub("Motion Test");
  focus("Roll");
  auto* roll = static_cast<motionTestItem*>(item(topPage(), "Roll"));
  // 2 s per sweep: -sin(t * pi / 2000).
  shellFrame(ButtonStates{}, 0);  // the row starts moving in this frame
  ASSERT_EQ(roll->state(), motionTestItem::kMoving);
  const struct {
    uint32_t atMs;
    double value;
  } sweep[] = {{500, -0.70710678}, {1000, -1}, {2000, 0}, {3000, 1}, {4000, 0}, {5000, -1}};
  uint32_t t = 0;
  for (const auto& s : sweep) {
    shellFrame(ButtonStates{}, s.atMs - t);  // the frame's time passes after it
    t = s.atMs;
    shellFrame(ButtonStates{}, 0);
    EXPECT_NEAR(roll->value(), s.value, 1e-6) << "at " << s.atMs << " ms";
  }
  // Focus away at -1: back to rest at one full range per second.
  press(kSelectButton);
  ASSERT_EQ(roll->state(), motionTestItem::kReturning);
  shellFrame(ButtonStates{}, 250);
  shellFrame(ButtonStates{}, 0);
  EXPECT_NEAR(roll->value(), -0.75, 1e-6);
  shellFrame(ButtonStates{}, 800);
  shellFrame(ButtonStates{}, 0);
  EXPECT_EQ(roll->value(), 0);
  EXPECT_EQ(roll->state(), motionTestItem::kStill);
}

// ------------------------------------------------------------------ the driver's limits

TEST_F(MotionPagesTest, NoMotionPageMovesThePlatformFasterThanTheDriverAllows) {
  // Full speed: the driver's own limit is what the pages must stay within.
  writeText(kRootKey, "MotionVelMax", "0.005000");
  openConsole(true);
  enter("Motion Diagnostics");
  ASSERT_EQ(value("Motion Scale"), "100%");

  // Motion test at its fastest, every axis in turn.
  enterSub("Motion Test");
  focus("Speed Control");
  for (int i = 0; i < 15; ++i) press(kDecreaseButton);
  ASSERT_EQ(value("Speed Control"), "0.5 seconds (full range)");
  focus("Back-Front");
  for (int axis = 0; axis < 6; ++axis) {
    frames(120);
    press(kSelectButton);
  }
  frames(120);
  leave();

  // Motor test: every motor flipped between its ends as fast as the buttons go.
  enterSub("Motor Test");
  for (int k = 1; k <= 6; ++k) {
    focus("Motor #" + std::to_string(k));
    for (int i = 0; i < 6; ++i) {
      press(kSetButton);
      frames(3);
    }
  }
  frames(100);
  leave();

  // Calibration: the ends moved while the motors sit at them; Set held repeats.
  enterSub("Motor Calibration");
  focus("Calibration Position");
  press(kSetButton);
  frames(200);
  focus("Motor #1");
  holdFor(kSetButton, 1500);
  release(kSetButton);
  frames(50);
  leave();  // on to the up page
  focus("Motor #3");
  holdFor(kDecreaseButton, 1200);
  release(kDecreaseButton);
  frames(100);
  leave();  // on to the down page
  leave();  // and out
  frames(300);
  leave();  // out of Motion Diagnostics (the driver is reopened)
  frames(300);

  const CheckedDriverReport r = motionReport();
  EXPECT_EQ(r.violations, 0) << r.firstViolation;
  EXPECT_GT(r.outputWrites, 1000);
  EXPECT_GT(r.updateMotionCalls, 700);
  // Not a vacuous check: the platform did move at full speed at times.
  EXPECT_GT(r.largestStepPerMs, 0.9 * 0.005) << "largest speed " << r.largestStepPerMs;
}

TEST_F(MotionPagesTest, TheCheckingDriverCatchesAPlatformMovedWithoutItsLoop) {
  openConsole();
  // A driver opened without a loop writes every command to the output at once.
  writeDword(kRootKey, "MotionRefresh", 0);
  withClockRunning([&] { binding.closeMotion(); });
  ASSERT_EQ(binding.initMotion(10), 0);
  double up[6] = {1, 1, 1, 1, 1, 1};
  clock.advanceMs(10);
  binding.updateActuators(up);
  const CheckedDriverReport r = motionReport();
  EXPECT_GT(r.violations, 0);
  EXPECT_NE(std::string(r.firstViolation).find("moved 2.000000"), std::string::npos) << r.firstViolation;
}

// ------------------------------------------------------------------ motor calibration

class MotorCalibrationTest : public MotionPagesTest {
 protected:
  // Opens the calibration page at `position` (0 centre, +1 up, -1 down).
  void openCalibration(float position) {
    openConsole(position != 0);
    enter("Motion Diagnostics");
    enterSub("Motor Calibration");
    if (position != 0) leave();  // "Done" goes on to the up page
    if (position < 0) leave();   // and on to the down page
    ASSERT_EQ(topPage()->title(), motorCalibrationPage::titleFor(position));
  }
  motionCalibrateItem* motor(int k) {
    return dynamic_cast<motionCalibrateItem*>(item(topPage(), "Motor #" + std::to_string(k + 1)));
  }
  void storeMotor(int k, const char* sweep, const char* centre) {
    writeText(kMotionCalibrationKey, motorSweepName(k).c_str(), sweep);
    writeText(kMotionCalibrationKey, motorCentreName(k).c_str(), centre);
  }
};

TEST_F(MotorCalibrationTest, ACentreOfHalfWithTheDefaultSweepLoadsWithTheRoomLeft) {
  storeMotor(0, "0.790000", "0.500000");
  openCalibration(0);
  EXPECT_FLOAT_EQ(motor(0)->sweep(), 0.5f);
  EXPECT_FLOAT_EQ(motor(0)->centre(), 0.5f);
  EXPECT_EQ(motor(0)->valueText(), "+50");
  EXPECT_EQ(motorValue("motor0sweep"), "0.500000");
}

TEST_F(MotorCalibrationTest, LoadingPullsValuesBackIntoRange) {
  const struct {
    const char* sweep;
    const char* centre;
    float wantSweep, wantCentre;
  } cases[] = {{"0.790000", "1.500000", 0.0f, 1.0f},  {"-0.2", "0", 1.0f, 0.0f},   {"0.3", "-0.9", 0.1f, -0.9f},
               {"junk", "0.1", 0.79f, 0.1f},           {"0.4", "junk", 0.4f, 0.0f}, {"2", "0", 1.0f, 0.0f}};
  storeMotor(0, "0", "0");
  openCalibration(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sweep) + " " + c.centre);
    storeMotor(0, c.sweep, c.centre);
    motor(0)->refresh(true);
    EXPECT_NEAR(motor(0)->sweep(), c.wantSweep, 1e-6);
    EXPECT_NEAR(motor(0)->centre(), c.wantCentre, 1e-6);
  }
}

TEST_F(MotorCalibrationTest, RaisingTheUpEndKeepsTheDownEnd) {
  openCalibration(+1);
  EXPECT_EQ(motor(0)->valueText(), "+79");
  focus("Motor #1");
  for (int i = 0; i < 6; ++i) pressAndRefresh(kSetButton);
  EXPECT_EQ(motor(0)->valueText(), "+85");
  EXPECT_EQ(motorValue("motor0sweep"), "0.820000");
  EXPECT_EQ(motorValue("motor0center"), "0.030000");
  EXPECT_NEAR(motor(0)->centre() - motor(0)->sweep(), -0.79, 1e-5) << "the down end stays";
  // Every motor sits at its up end on this page.
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{1, 1, 1, 1, 1, 1}));
}

TEST_F(MotorCalibrationTest, LoweringTheDownEndKeepsTheUpEnd) {
  storeMotor(2, "0.500000", "0.100000");
  openCalibration(-1);
  EXPECT_EQ(motor(2)->valueText(), "-40");
  focus("Motor #3");
  for (int i = 0; i < 10; ++i) press(kDecreaseButton);
  EXPECT_EQ(motor(2)->valueText(), "-50");
  EXPECT_EQ(motorValue("motor2sweep"), "0.550000");
  EXPECT_EQ(motorValue("motor2center"), "0.050000");
  EXPECT_NEAR(motor(2)->centre() + motor(2)->sweep(), 0.6, 1e-5) << "the up end stays";
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{-1, -1, -1, -1, -1, -1}));
}

TEST_F(MotorCalibrationTest, ACentreWithoutRoomForTheTravelResetsTheMotorAndAsksForAMechanicalAdjustment) {
  openCalibration(0);
  motionCalibrateItem* m = motor(0);  // found by its label, which is about to change
  ASSERT_NE(m, nullptr);
  focus("Motor #1");
  for (int i = 0; i < 21; ++i) press(kSetButton);
  EXPECT_EQ(m->valueText(), "+21");
  EXPECT_EQ(m->label(), "Motor #1") << "0.21 leaves exactly the room of the sweep";
  pressAndRefresh(kSetButton);
  EXPECT_EQ(m->label(), "Software calibration limit reached!");
  EXPECT_EQ(m->valueText(), "");
  EXPECT_EQ(motorValue("motor0sweep"), "0.790000") << "back to the defaults";
  EXPECT_EQ(motorValue("motor0center"), "0.000000");
  // The row keeps the focus until the message is acknowledged.
  press(kSelectButton);
  EXPECT_EQ(topPage()->currentItem(), m);
  press(kSetButton);
  EXPECT_EQ(m->label(), "Potentiometer requires mechanical adjustment.");
  press(kDecreaseButton);
  EXPECT_EQ(m->label(), "Motor #1");
  EXPECT_EQ(m->valueText(), "+0");
  EXPECT_FALSE(m->holdsFocus());
  press(kSelectButton);
  EXPECT_NE(topPage()->currentItem(), m);
}

TEST_F(MotorCalibrationTest, HeldSetStepsAfterHalfASecondThenEveryFiftyMilliseconds) {
  openCalibration(0);
  focus("Motor #2");
  clock.advanceMs(6000);  // past the focus delay
  ButtonStates b;
  b[kSetButton] = kButtonPressed;
  shellFrame(b, 10);
  EXPECT_EQ(motor(1)->valueText(), "+1");
  b[kSetButton] = kButtonHeld;
  for (int i = 0; i < 50; ++i) shellFrame(b, 10);  // 500 ms
  EXPECT_EQ(motor(1)->valueText(), "+1");
  shellFrame(b, 10);  // 510 ms
  EXPECT_EQ(motor(1)->valueText(), "+2");
  // A step whenever more than 50 ms have passed: every 60 ms with 10 ms frames.
  for (int i = 0; i < 50; ++i) shellFrame(b, 10);
  EXPECT_EQ(motor(1)->valueText(), "+10");
}

TEST_F(MotorCalibrationTest, ResetToDefaultsRestoresEveryMotor) {
  for (int k = 0; k < 6; ++k) storeMotor(k, "0.500000", "0.200000");
  openCalibration(0);
  focus("Reset to defaults");
  press(kSetButton);
  pressAndRefresh(kSetButton);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(motorValue(motorSweepName(k)), "0.790000") << k;
    EXPECT_EQ(motorValue(motorCentreName(k)), "0.000000") << k;
    EXPECT_EQ(motor(k)->valueText(), "+0") << k;
  }
}

TEST_F(MotorCalibrationTest, CalibrationPositionMovesEveryMotorUpOrDown) {
  openCalibration(0);
  EXPECT_EQ(value("Calibration Position"), "Down");
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{-1, -1, -1, -1, -1, -1}));
  focus("Calibration Position");
  press(kSetButton);
  EXPECT_EQ(value("Calibration Position"), "Up");
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{1, 1, 1, 1, 1, 1}));
  leave();
  EXPECT_EQ(actuatorCommandsSent().back(), (std::array<double, 6>{})) << "the last page of the chain centres";
}

TEST_F(MotorCalibrationTest, TheUpAndDownPagesFollowOnlyWithExtendedAccess) {
  openCalibration(0);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Done", "Reset to defaults", "Calibration Position", "Motor #1",
                                                "Motor #2", "Motor #3", "Motor #4", "Motor #5", "Motor #6"}));
  leave();
  EXPECT_EQ(topPage()->title(), "Motion Diagnostics");
  reopenConsole(true);
  enter("Motion Diagnostics");
  enterSub("Motor Calibration");
  leave();
  EXPECT_EQ(topPage()->title(), "Calibrate Up Position");
  EXPECT_EQ(labels().size(), 7u) << "Done and a row per motor";
  leave();
  EXPECT_EQ(topPage()->title(), "Calibrate Down Position");
  leave();
  EXPECT_EQ(topPage()->title(), "Motion Diagnostics");
}

TEST_F(MotionPagesTest, WithoutADriverThePagesHaveNoRowsToMoveAndLeavingIsSafe) {
  writeDword(kRootKey, "ClockOffset", 0);
  context.motionPresent = true;  // a platform is expected, but its driver is missing
  registerDiagnosticPages(registry, nullptr);
  build();
  enter("Motion Diagnostics");
  enterSub("Motion Test");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Speed Control"}));
  frames(10);
  leave();
  enterSub("Motor Test");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Done"}));
  leave();
  leave();
  EXPECT_EQ(topPage(), tree.root);
}

// Without a driver no motor can be tested: leaving records no motion check, even after
// every sub-page was visited, and the half-scale running stays.
TEST_F(MotionPagesTest, WithoutADriverLeavingMotionDiagnosticsRecordsNoMotorCheck) {
  writeDword(kRootKey, "ClockOffset", 0);
  writeDword(kRootKey, "MotionCheckTime", 1000);
  writeText(kRootKey, "MotionScale", "0.50");
  context.motionPresent = true;
  context.extendedAccess = true;
  registerDiagnosticPages(registry, nullptr);
  build();
  enter("Motion Diagnostics");
  enterSub("Motor Test");
  leave();
  enterSub("Motor Calibration");
  while (topPage()->title() != "Motion Diagnostics") leave();
  leave();
  EXPECT_EQ(topPage(), tree.root);
  EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), 1000u);
  EXPECT_EQ(readText(kRootKey, "MotionScale", ""), "0.50");
  enter("Motion Diagnostics");
  leave();
  EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), 1000u) << "nor on a second visit";
}

// After a game the motion server still settles the platform when the console starts: the
// console's driver stays closed, the motion pages say so, and the next open after the
// server has released the platform succeeds.
TEST_F(MotionPagesTest, WhileAnotherProcessDrivesThePlatformThePagesSayWaitingForThePlatform) {
  openConsole();
  withClockRunning([&] { binding.closeMotion(); });
  auto server = platform::ProcessLock::tryTake(motion::kMotionPlatformLock);  // as the settling server holds it
  ASSERT_TRUE(server);
  EXPECT_EQ(binding.initMotion(10), KM_ERROR_DEVICE_OPEN);
  EXPECT_TRUE(binding.waitingForPlatform());

  std::vector<DrawCall> calls;
  DrawContext* dc = nullptr;
  ASSERT_TRUE(display.beginDraw(dc));
  dc->setRecorder(&calls);
  display.endDraw(dc);
  auto shown = [&] {
    calls.clear();
    stack->update();
    for (const DrawCall& c : calls)
      if (c.text == kWaitingForPlatformText) return true;
    return false;
  };
  enter("Motion Diagnostics");
  EXPECT_TRUE(shown());
  enterSub("Motion Test");
  EXPECT_TRUE(shown());
  saveFrame("motion-test-waiting");

  server.reset();
  EXPECT_EQ(binding.initMotion(10), 0);
  EXPECT_FALSE(binding.waitingForPlatform());
  EXPECT_FALSE(shown());
  ASSERT_TRUE(display.beginDraw(dc));
  dc->setRecorder(nullptr);
  display.endDraw(dc);
}

TEST_F(MotionPagesTest, TheMotionPagesAsTheOperatorSeesThem) {
  openConsole(true);
  enter("Motion Diagnostics");
  saveFrame("motion-diagnostics");
  enterSub("Motion Test");
  focus("Pitch");
  frames(40);
  saveFrame("motion-test");
  leave();
  enterSub("Motor Test");
  focus("Motor #2");
  press(kSetButton);
  saveFrame("motor-test");
  leave();
  enterSub("Motor Calibration");
  focus("Motor #1");
  for (int i = 0; i < 22; ++i) press(kSetButton);
  saveFrame("motor-calibration-limit");
  press(kSetButton);
  press(kSetButton);
  leave();
  focus("Motor #1");
  press(kSetButton);
  saveFrame("motor-calibration-up");
}

}  // namespace
}  // namespace krv::console::testing
