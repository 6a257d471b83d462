// "Input Diagnostics" on the manual clock with the real input server object and the
// scripted test driver: the hold times of the recalibration and of leaving, the light
// rules of each controller type, the coin lamps, what is drawn, and the wheel's axis.
#include <gtest/gtest.h>

#include <functional>

#include "console/pages/diagnostics/diagnostic_pages.h"
#include "console/pages/diagnostics/joystick_page.h"
#include "console/pages/diagnostics/tests/diagnostics_world.h"
#include "console/wheel/force_feedback_wheel.h"
#include "console/wheel/tests/fake_wheel_device.h"

namespace krv::console::testing {
namespace {

using Calibrations = std::array<std::array<int32_t, 3>, 3>;  // per axis: min, max, centre

// The tests drive the page as an operator would: they change the simulated board or hold a button,
// let the manual clock run frame by frame, then read the page's state, the server's calibration or
// the board's output. Each test calls openPage first, preceded by startWheel where the force
// feedback wheel takes part.
class JoystickPageTest : public DiagnosticsWorld {
 protected:
  // The console closes before the wheel goes, as in the shell.
  void TearDown() override { stack.reset(); }

  // Control type and access level go into the settings and the context before the pages are built
  // and entered. The pages receive wheel.get(), which is null unless startWheel ran earlier. The
  // ASSERT ends just this helper, not the calling test.
  void openPage(uint32_t controlType, bool extended = false) {
    writeDword(kRootKey, "ControlType", controlType);
    writeDword(kRootKey, "ClockOffset", 0);
    context.controlType = controlType;
    context.extendedAccess = extended;
    startInput();
    registerDiagnosticPages(registry, wheel.get());
    build();
    enter("Input Diagnostics");
    page = dynamic_cast<joystickPage*>(stack->topPage());
    ASSERT_NE(page, nullptr);
    wakeAxes();
  }
  // Until an axis first moves, the server reports every axis at its calibrated centre;
  // a small wiggle makes it report the board's values from then on.
  void wakeAxes() {
    setBoard([](input::InputState& s) { s.axis[0] += 1; });
    idle(2);
    // Taking the unit back leaves the board at the values it had before, so waking the axes does
    // not shift the positions a test starts from.
    setBoard([](input::InputState& s) { s.axis[0] -= 1; });
    idle(2);
  }
  // Call this before openPage: the pointer is handed over when the pages are registered, so a
  // wheel created later would not reach the page.
  void startWheel() {
    wheel = std::make_unique<forceFeedbackWheel>(fakeWheelFactory(wheelState), clock, [](uint32_t) {});
    ASSERT_TRUE(wheel->startWheel(0, 255));
  }

  // Reads through the input client instead of the page, so a test can tell what the server holds
  // from what the page displays.
  Calibrations serverCalibrations() {
    Calibrations c{};
    for (int a = 0; a < 3; ++a) {
      input::AxisCalibration k = client->ServiceGetCalibration(a);
      c[size_t(a)] = {k.min, k.max, k.center};
    }
    return c;
  }
  // Compares with the pointer taken in openPage. That also works after leaving and entering again,
  // because the same page object returns to the top of the stack.
  bool onPage() const { return stack->topPage() == page; }

  // Select (or previous) held from now on for `ms` in 16 ms frames, without releasing.
  void keepHolding(int button, uint32_t ms) {
    // held_ carries the hold from one call to the next: the first frame is "pressed" for a new
    // button and "held" for the one already down, so successive calls add up to one long hold.
    // Times round up to whole frames: 200 ms runs 13 frames, which is 208 ms.
    ButtonStates b;
    b[button] = held_ == button ? kButtonHeld : kButtonPressed;
    held_ = button;
    for (uint32_t t = 0; t < ms; t += 16) {
      shellFrame(b);
      b[button] = kButtonHeld;
    }
  }
  // Resets the limits with the controls standing where they are: Set held 3 s, released.
  void resetLimits() {
    idle(2);
    holdFor(kSetButton, 3000);
    ASSERT_EQ(page->state(), calibrationState::limitsReset);
    release(kSetButton);
    ASSERT_EQ(page->state(), calibrationState::waitingForTravel);
  }
  // Visits both ends and then rests in the middle, with two frames at each stop so that the page
  // sees every position. For 10 and 240 the axis ends at 125, and the page has seen a travel of
  // 230.
  void moveAxis(int axis, int32_t low, int32_t high) {
    setBoard([&](input::InputState& s) { s.axis[axis] = low; });
    idle(2);
    setBoard([&](input::InputState& s) { s.axis[axis] = high; });
    idle(2);
    setBoard([&](input::InputState& s) { s.axis[axis] = (low + high) / 2; });
    idle(2);
  }

  // Shared with the fake device, so a test can change the raw position after the wheel has been
  // created. Being declared before the wheel, it is destroyed after it.
  std::shared_ptr<fakeWheelState> wheelState = std::make_shared<fakeWheelState>(clock);
  std::unique_ptr<forceFeedbackWheel> wheel;
  // Not owned. It stays set after the page is left, and tests that visit the page repeatedly use
  // null to mean that the console has not been opened yet.
  joystickPage* page = nullptr;
  // -1 means that no hold is in progress. After a release it has to be set back by hand, or the
  // next keepHolding of the same button would start with "held" and skip the "pressed" frame.
  int held_ = -1;
};

// ------------------------------------------------------------------ recalibration

TEST_F(JoystickPageTest, SetHeldOneSecondCancelsWithoutTouchingTheCalibration) {
  openPage(kFlightStick);
  const Calibrations before = serverCalibrations();
  // 400 ms is still short of the half second at which sampling starts. The next call continues the
  // same hold to 1.4 s, inside the sampling period, so the release comes before any limit has been
  // replaced.
  holdFor(kSetButton, 400);
  EXPECT_EQ(page->state(), calibrationState::idle);
  holdFor(kSetButton, 1000);
  EXPECT_EQ(page->state(), calibrationState::sampling);
  EXPECT_EQ(page->headline(), "Keep joystick centered while holding...");
  EXPECT_EQ(page->subHeadline(), "") << "no second line while sampling";
  release(kSetButton);
  EXPECT_EQ(page->state(), calibrationState::idle);
  EXPECT_EQ(page->headline(), "Hold down any SET button to reset limits.");
  EXPECT_EQ(serverCalibrations(), before);
}

TEST_F(JoystickPageTest, SetHeldThreeSecondsResetsEachAxisToTheAverageOfItsSamples) {
  openPage(kFlightStick);
  setAxes(100, 150, 30);
  idle(2);
  // The samples are taken from 0.5 s to 2.5 s; the axes stand in two places meanwhile.
  holdFor(kSetButton, 1000);
  ASSERT_EQ(page->state(), calibrationState::sampling);
  setAxes(100, 150, 30);
  holdFor(kSetButton, 2100);
  ASSERT_EQ(page->state(), calibrationState::limitsReset);
  EXPECT_EQ(page->headline(), "Joystick limits reset");
  // Each axis stands still while it is sampled, so its average is simply its position. Minimum and
  // maximum both collapse onto that value, and later travel widens the range from there.
  const std::array<int32_t, 3> centres = {100, 150, 30};
  const Calibrations server = serverCalibrations();
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(page->calibration(a).min, centres[size_t(a)]) << a;
    EXPECT_EQ(page->calibration(a).max, centres[size_t(a)]) << a;
    EXPECT_EQ(server[size_t(a)][0], centres[size_t(a)]) << a;
    EXPECT_EQ(server[size_t(a)][1], centres[size_t(a)]) << a;
  }
  release(kSetButton);
  EXPECT_EQ(page->state(), calibrationState::waitingForTravel);
}

TEST_F(JoystickPageTest, AfterAResetSelectLeavesOnlyAfterTwentySecondsUntilEveryAxisHasMoved) {
  openPage(kFlightStick);
  resetLimits();
  keepHolding(kSelectButton, 400);
  EXPECT_EQ(page->selectLegendText(), "Select: Hold down to exit");
  keepHolding(kSelectButton, 200);
  EXPECT_EQ(page->selectLegendText(), "Please calibrate before exiting...");
  // In whole frames the holds add up to 400 + 208 + 19312 = 19920 ms, just short of the limit. The
  // 208 ms that follow bring the total to 20128 ms and the page closes.
  keepHolding(kSelectButton, 19'300);
  EXPECT_TRUE(onPage()) << "held 19.9 s";
  keepHolding(kSelectButton, 200);
  EXPECT_FALSE(onPage()) << "held past 20 s";
  EXPECT_EQ(stack->topPage(), tree.root);
}

TEST_F(JoystickPageTest, LeavingNeedsSelectOrPreviousHeldPastTwoAndAHalfSecondsWhenIdle) {
  for (int button : {kSelectButton, kPreviousButton}) {
    SCOPED_TRACE(button);
    // The first pass opens the console; the second finds the page pointer set and enters again
    // from the menu of the same console.
    if (!page) openPage(kFlightStick);
    else enter("Input Diagnostics");
    keepHolding(button, 800);
    EXPECT_EQ(page->selectLegendText(), "Keep SELECT pressed to exit...");
    // 800 + 1680 = 2480 ms is still below the limit of 2500 ms; the four frames after it reach
    // 2544 ms and leave the page.
    keepHolding(button, 1680);
    EXPECT_TRUE(onPage());
    keepHolding(button, 64);
    EXPECT_FALSE(onPage());
    release(button);
    held_ = -1;
  }
}

struct TravelCase {
  const char* name;
  uint32_t controlType;
  bool wheel;
  std::vector<int> tested;  // in the order they are moved; the page waits until the last
  const char* resetHeadline;
  const char* samplingHeadline;
  const char* secondLine;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const TravelCase& c, std::ostream* os) { *os << c.name; }

class TravelRule : public JoystickPageTest, public ::testing::WithParamInterface<TravelCase> {};

TEST_P(TravelRule, WaitsForEveryTestedAxisToMoveFiveUnits) {
  const TravelCase& c = GetParam();
  if (c.wheel) startWheel();
  openPage(c.controlType);
  EXPECT_EQ(page->subHeadline(), c.secondLine);
  const Calibrations before = serverCalibrations();
  holdFor(kSetButton, 1000);
  EXPECT_EQ(page->headline(), c.samplingHeadline);
  holdFor(kSetButton, 2100);
  EXPECT_EQ(page->headline(), c.resetHeadline);
  release(kSetButton);
  ASSERT_EQ(page->state(), calibrationState::waitingForTravel);
  // With the force feedback wheel, axis 0 belongs to the wheel, so the reset must leave the
  // server's limits for it as they were. This is also why that case tests axes 1 and 2 alone.
  if (c.wheel) {
    EXPECT_EQ(serverCalibrations()[0], before[0]) << "the wheel's axis is not the server's to reset";
  }
  // An axis that is not tested may move or not: it does not end the wait.
  for (int a = 0; a < 3; ++a)
    if (std::find(c.tested.begin(), c.tested.end(), a) == c.tested.end()) moveAxis(a, 0, 255);
  // Cases that test all three axes have moved nothing up to here. For the others, a full sweep of
  // the untested axis must leave the page waiting.
  EXPECT_EQ(page->state(), calibrationState::waitingForTravel);
  // The range grows from the position at the reset, so the first move shows a travel of 129 - 125
  // = 4 only if the axis was reset between those two values. The second, from 120 to 200, gives 80
  // and satisfies the axis.
  for (size_t i = 0; i < c.tested.size(); ++i) {
    // Four units are not enough.
    moveAxis(c.tested[i], 125, 129);
    EXPECT_EQ(page->state(), calibrationState::waitingForTravel) << "axis " << c.tested[i] << " moved 4";
    moveAxis(c.tested[i], 120, 200);
    const bool last = i + 1 == c.tested.size();
    EXPECT_EQ(page->state(), last ? calibrationState::idle : calibrationState::waitingForTravel)
        << "after axis " << c.tested[i];
  }
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    JoystickPage, TravelRule,
    ::testing::Values(TravelCase{"FlightStick", kFlightStick, false, {0, 1, 2}, "Joystick limits reset",
                                 "Keep joystick centered while holding...", "Calibrate by moving joysticks to limits."},
                      TravelCase{"DrivingWheelFromTheInputServer", kDrivingWheel, false, {0, 1, 2},
                                 "Controller limits reset", "Keep holding SET button...",
                                 "Calibrate by pressing and releasing pedals."},
                      TravelCase{"DrivingWithTheForceFeedbackWheel", kDrivingWheel, true, {1, 2},
                                 "Controller limits reset", "Keep holding SET button...",
                                 "Calibrate by pressing and releasing pedals."},
                      TravelCase{"GunTurretWithoutThrottle", kGunTurret, false, {0, 1}, "Joystick limits reset",
                                 "Keep holding SET button...", "Calibrate by moving joysticks to limits."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JoystickPageTest, LeavingStoresAndSavesTheCalibration) {
  openPage(kFlightStick);
  // The reset positions lie inside the sweeps that follow, so the stored limits come from the
  // sweeps alone: axis 0 starts at 60 and ends with 10 to 240.
  setAxes(60, 70, 0);
  resetLimits();
  moveAxis(0, 10, 240);
  moveAxis(1, 20, 230);
  moveAxis(2, 0, 250);
  ASSERT_EQ(page->state(), calibrationState::idle);
  keepHolding(kSelectButton, 2600);
  ASSERT_FALSE(onPage());
  const char* key = "Software\\Korvane\\JoyStick";
  // The fallback of 999 lies outside every expected limit, so a value that was not stored fails
  // the check instead of passing by chance.
  EXPECT_EQ(readDword(key, "axis0min", 999), 10u);
  EXPECT_EQ(readDword(key, "axis0max", 999), 240u);
  EXPECT_EQ(readDword(key, "axis1min", 999), 20u);
  EXPECT_EQ(readDword(key, "axis1max", 999), 230u);
  EXPECT_EQ(readDword(key, "axis2min", 999), 0u);
  EXPECT_EQ(readDword(key, "axis2max", 999), 250u);
  EXPECT_EQ(boardOutput(), 0u);
}

TEST_F(JoystickPageTest, TheWheelGivesTheSteeringValueAndItsRangeIsNeverStoredForTheServerAxis) {
  startWheel();
  wheelState->rawX = 250;  // a quarter of the way
  openPage(kDrivingWheel);
  const Calibrations before = serverCalibrations();
  idle(2);
  // A quarter of 0 to 255 is 63.75, which the page gives as 63. The value follows the wheel even
  // though openPage has just moved the board's own axis 0.
  EXPECT_EQ(page->axisValue(0), 63);
  EXPECT_EQ(page->calibration(0).min, 0);
  EXPECT_EQ(page->calibration(0).max, 255);
  keepHolding(kSelectButton, 2600);
  ASSERT_FALSE(onPage());
  EXPECT_EQ(serverCalibrations()[0], before[0]);
}

// ------------------------------------------------------------------ lights

TEST_F(JoystickPageTest, DrivingCabinetLightsCycleThroughTheShownNamesAndEchoTheFirstSixSwitches) {
  openPage(kDrivingWheel);
  const std::vector<std::string>& names = page->lights().names;
  // selectedLight() is an index into the complete name list, hidden lights included, and may be -1
  // on other controllers. Use this lambda only where a light is selected.
  auto selected = [&] { return names[size_t(page->selectedLight())]; };
  EXPECT_EQ(selected(), "Leader");
  EXPECT_EQ(page->setLegendText(), "Set: Cycle through lights");
  std::vector<std::string> seen;
  // Four lights are offered without extended access, so the fourth tap returns to the first. The
  // decrease after it wraps the other way, from the first light to the last.
  for (int i = 0; i < 4; ++i) {
    tap(kSetButton);
    seen.push_back(selected());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Red Cabinet", "Green Cabinet", "Blue Cabinet", "Leader"}));
  tap(kDecreaseButton);
  EXPECT_EQ(selected(), "Blue Cabinet");

  // Each echo lamp follows its switch; the selected light (index 5) is bit 6 + 5.
  const struct {
    std::vector<int> down;
    uint32_t lamps;
  } cases[] = {{{}, 0}, {{0}, 0x1}, {{3, 5}, 0x28}, {{0, 1, 2, 3, 4, 5}, 0x3F}, {{6, 7}, 0}};
  for (const auto& c : cases) {
    std::vector<int> down = c.down;
    setBoard([&](input::InputState& s) {
      for (int& b : s.button) b = 0;
      for (int i : down) s.button[i] = 1;
    });
    idle(2);
    // The low six bits echo the switches and the selected light is added on top. Switches 3 and 5
    // give 0x08 + 0x20 = 0x28, and with bit 11 the board shows 0x828. Switches 6 and 7 have no
    // echo lamp.
    EXPECT_EQ(boardOutput(), c.lamps | (1u << (6 + 5))) << "switches " << ::testing::PrintToString(down);
  }
  keepHolding(kSelectButton, 2600);
  ASSERT_FALSE(onPage());
  EXPECT_EQ(boardOutput(), 0u) << "leaving turns every output off";
}

TEST_F(JoystickPageTest, WithExtendedAccessEveryLightIsOfferedWithoutItsMark) {
  openPage(kDrivingWheel, true);
  std::vector<int> order = {page->selectedLight()};
  for (int i = 0; i < 9; ++i) {
    tap(kSetButton);
    order.push_back(page->selectedLight());
  }
  // Nine taps pass through all nine lights and come back to index 0.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  drawRecorded();
  EXPECT_TRUE(text("(7) Dash AUX1")) << "the name is shown without its \"_\"";
  EXPECT_FALSE(text("_(7) Dash AUX1"));
}

TEST_F(JoystickPageTest, GunTurretLightsOneOutputAtATimeByPriority) {
  openPage(kGunTurret);
  EXPECT_EQ(page->selectedLight(), -1);
  EXPECT_EQ(page->setLegendText(), "Set: Hold down to calibrate limits");
  // Switch 0 wins over 2, and 2 wins over 3; the output is the bit of the winner, so 2 and 3
  // together give 4 rather than 12. Switches 1 and 4 light nothing.
  const struct {
    std::vector<int> down;
    uint32_t output;
  } cases[] = {{{}, 0}, {{0}, 1}, {{0, 2, 3}, 1}, {{2, 3}, 4}, {{2}, 4}, {{3}, 8}, {{1, 4}, 0}, {{0, 3}, 1}};
  for (const auto& c : cases) {
    std::vector<int> down = c.down;
    setBoard([&](input::InputState& s) {
      for (int& b : s.button) b = 0;
      for (int i : down) s.button[i] = 1;
    });
    idle(2);
    EXPECT_EQ(boardOutput(), c.output) << "switches " << ::testing::PrintToString(down);
  }
}

TEST_F(JoystickPageTest, FlightStickHasNoLightTest) {
  openPage(kFlightStick);
  setButtons({0, 1, 2, 3, 4});
  idle(3);
  EXPECT_EQ(boardOutput(), 0u);
  EXPECT_EQ(page->selectedLight(), -1);
  drawRecorded();
  EXPECT_FALSE(text("Light Test:"));
}

// ------------------------------------------------------------------ lamps

TEST_F(JoystickPageTest, CoinOneLampIsLitForHalfASecondAfterItsCoinMessage) {
  openPage(kFlightStick);
  auto coinLamp = [&](int which) {
    for (const switchLamp& l : lampsFor(kFlightStick, false))
      if (l.bit == which) return page->lampLit(l);
    return false;
  };
  EXPECT_FALSE(coinLamp(kCoin1Lamp));
  // Stands in for the arrival of a coin message: the lamp is judged by the age of this tick, so it
  // goes out through the passing of time alone. At 499 ms it is lit, at 500 ms it is dark.
  coinTicks[1] = clock.tickMs();
  EXPECT_TRUE(coinLamp(kCoin1Lamp));
  EXPECT_FALSE(coinLamp(kCoin2Lamp));
  // Drawn: the lamp (its rectangle moved 80 px down) filled with the style's brush.
  drawRecorded();
  const DrawCall* lamp = nullptr;
  for (const DrawCall& c : calls)
    if (c.kind == DrawCall::Kind::kEllipse && c.rect == Rect{125, 288, 141, 304}) lamp = &c;
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->back, style->brush().color);
  clock.advanceMs(499);
  EXPECT_TRUE(coinLamp(kCoin1Lamp));
  clock.advanceMs(1);
  EXPECT_FALSE(coinLamp(kCoin1Lamp));
}

struct LampCase {
  const char* name;
  uint32_t controlType;
  bool motion;
  bool extended;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

void PrintTo(const LampCase& c, std::ostream* os) { *os << c.name; }

class LampTable : public JoystickPageTest, public ::testing::WithParamInterface<LampCase> {};

TEST_P(LampTable, ShowsTheLampsOfItsControllerAndCabinet) {
  const LampCase& c = GetParam();
  // Set before openPage so that the page is built and entered with the cabinet's motion setting
  // already in place.
  context.motionPresent = c.motion;
  openPage(c.controlType, c.extended);
  idle();
  drawRecorded();
  for (const std::string& t : c.shown) EXPECT_TRUE(text(t)) << t;
  for (const std::string& t : c.hidden) EXPECT_FALSE(text(t)) << t;
}

// A leading "_" marks an entry for extended access. Without it the entry is missing from the
// screen; with it the entry appears stripped of the mark, so the marked text is listed as hidden
// in both driving cases.
INSTANTIATE_TEST_SUITE_P(
    JoystickPage, LampTable,
    ::testing::Values(
        LampCase{"FlightStick", kFlightStick, false, false,
                 {"TRIGGER", "TOP", "MIDDLE", "BOTTOM", "THROTTLE", "POV", "TEST", "SERVICE", "VOL+", "VOL-", "COIN1",
                  "COIN2", "JOYSTICK", "FRONT-BACK:", "LEFT-RIGHT:", "Select: Hold down to exit",
                  "Set: Hold down to calibrate limits"},
                 {"WHEEL", "E-STOP", "MAT", "GUN TURRET"}},
        LampCase{"DrivingWithoutExtendedAccess", kDrivingWheel, true, false,
                 {"WHEEL", "ABORT", "MUSIC", "VIEW1", "VIEW2", "VIEW3", "E-STOP", "MAT", "WHEEL:", "BRAKE:", "GAS:",
                  "Light Test:", "Leader"},
                 {"SHIFT-", "SHIFT+", "_SHIFT-", "AUX2", "AUX3", "POV", "TRIGGER"}},
        LampCase{"DrivingWithExtendedAccess", kDrivingWheel, true, true,
                 {"SHIFT-", "SHIFT+", "AUX2", "AUX3"},
                 {"_SHIFT-", "_AUX2"}},
        LampCase{"GunTurret", kGunTurret, false, false,
                 {"TRIGGERS", "RIGHT THUMB", "DEPTH CHARGE", "START", "LEFT THUMB", "GUN TURRET", "DOWN-UP:"},
                 {"THROTTLE", "POV", "E-STOP"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JoystickPageTest, SwitchLampsAreLitWhileTheirSwitchIsDown) {
  openPage(kFlightStick);
  auto lit = [&](const char* label) {
    for (const switchLamp& l : lampsFor(kFlightStick, false))
      if (std::string(l.label) == label) return page->lampLit(l);
    // An unknown label fails the test explicitly, since returning false by itself would satisfy
    // the checks for unlit lamps.
    ADD_FAILURE() << "no lamp " << label;
    return false;
  };
  setButtons({2});
  setBoard([](input::InputState& s) { s.opSwitch[1] = 1; });
  idle(2);
  EXPECT_TRUE(lit("MIDDLE"));
  EXPECT_TRUE(lit("SERVICE"));
  EXPECT_FALSE(lit("TRIGGER"));
  EXPECT_FALSE(lit("TEST"));
}

TEST_F(JoystickPageTest, EveryControllerTypeIsDrawnAsTheOperatorSeesIt) {
  const struct {
    const char* name;
    uint32_t type;
  } screens[] = {{"input-diagnostics-flightstick", kFlightStick},
                 {"input-diagnostics-driving", kDrivingWheel},
                 {"input-diagnostics-gun-turret", kGunTurret}};
  context.motionPresent = true;
  for (const auto& s : screens) {
    SCOPED_TRACE(s.name);
    // The console is opened once. Later passes change the controller type in the context and enter
    // the page again, which must then show the new type.
    if (!page) {
      openPage(s.type);
    } else {
      context.controlType = s.type;
      enter("Input Diagnostics");
    }
    setAxes(60, 200, 90);
    setButtons({0, 2});
    board.pov = 9000;
    writeBoard();
    // Renewed on each pass because the coin lamp stays lit for just half a second; the two frames
    // before the picture is saved fit well within that.
    coinTicks[1] = clock.tickMs();
    idle(2);
    saveFrame(s.name);
    // No limits were reset here, so the idle limit of 2.5 s applies and 2.6 s is enough to leave.
    // The next pass can enter the page only from the menu.
    keepHolding(kSelectButton, 2600);
    release(kSelectButton);
    held_ = -1;
    ASSERT_FALSE(onPage());
  }
}

}  // namespace
}  // namespace krv::console::testing
