// The joystick driver on SDL virtual joysticks of several shapes.
#include "input/drivers/dinput/joystick_driver.h"

#include <gtest/gtest.h>

#include "input/drivers/common/testing/driver_test_support.h"
#include "input/drivers/dinput/tests/virtual_joystick.h"
#include "platform/debug_out.h"

namespace krv::input::joystick {
namespace {

using krv::input::testing::callerRecord;
using testing::VirtualJoystick;

// A macro because GTEST_SKIP() returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on with a null handle.
#define REQUIRE_VIRTUAL(j) \
  if (!(j).ok()) GTEST_SKIP() << "no virtual joystick as the first joystick: " << SDL_GetError()

// Couples one virtual joystick with one driver. Members are built in declaration order and
// destroyed in reverse, so the joystick is attached before the driver exists and the driver goes
// while the joystick layer is still up.
struct Rig {
  Rig(int axes, int buttons, int hats) : stick(axes, buttons, hats) {}
  // Fills a fresh caller record on each call, so a test can start again after a close without the
  // old values counting as input.
  int start() {
    state = callerRecord();
    return driver.initInput(nullptr, &state);
  }
  // For polls that must succeed: a failure is recorded but the zeroed record is still returned.
  // Tests that expect a failing poll call the driver directly.
  InputState poll() {
    InputState s{};
    EXPECT_EQ(driver.pollInput(&s), kDriverOk);
    return s;
  }
  VirtualJoystick stick;
  JoystickDriver driver;
  InputState state{};
};

TEST(JoystickLayout, ButtonsAreAssignedPlayersFirstThenEmergencyStopThenCoin) {
  struct Case {
    // Expected values are a count for the players and button indices for the other two. With 7
    // buttons, index 6 is the emergency stop and no coin button is left; with 12, indices 8 to 11
    // get no role.
    int device, players, emo, coin;
  } cases[] = {{0, 0, kNone, kNone}, {4, 4, kNone, kNone}, {6, 6, kNone, kNone}, {7, 6, 6, kNone},
               {8, 6, 6, 7},         {12, 6, 6, 7}};
  for (const Case& c : cases) {
    ButtonAssignment a = assignButtons(c.device);
    EXPECT_EQ(a.players, c.players) << c.device;
    EXPECT_EQ(a.emergencyStop, c.emo) << c.device;
    EXPECT_EQ(a.coin, c.coin) << c.device;
  }
}

TEST(JoystickDriver, TheRecordFollowsTheJoysticksShape) {
  struct Case {
    int axes, buttons, hats;
    // The first three numbers of a row shape the joystick, the last four are what the record must
    // say. Seven axes are cut to 3, and 8 buttons become 6 player buttons, one motion switch and
    // one coin mechanism.
    int32_t numAxes, numButtons, numMotionSwitches, numCoinMechs;
  } cases[] = {
      {2, 4, 0, 2, 4, 0, 0},
      {3, 7, 1, 3, 6, 1, 0},
      {7, 8, 1, 3, 6, 1, 1},
      {4, 12, 0, 3, 6, 1, 1},
  };
  for (const Case& c : cases) {
    // Built anew in each pass: its destructor detaches the joystick, which the next case needs
    // because VirtualJoystick refuses to attach when another one is present.
    Rig rig(c.axes, c.buttons, c.hats);
    REQUIRE_VIRTUAL(rig.stick);
    ASSERT_EQ(rig.start(), kDriverOk) << c.axes << "/" << c.buttons;
    const InputState& s = rig.state;
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.numAxes, c.numAxes) << c.axes;
    for (int a = 0; a < 4; ++a) {
      bool used = a < c.numAxes;
      EXPECT_EQ(s.axisMin[a], used ? kRawAxisMin : 0) << a;
      EXPECT_EQ(s.axisMax[a], used ? kRawAxisMax : 0) << a;
      EXPECT_EQ(s.axis[a], used ? 32768 : 0) << "centred, or 0 beyond the count";
    }
    EXPECT_EQ(s.numButtons, c.numButtons) << c.buttons;
    EXPECT_EQ(s.numMotionSwitches, c.numMotionSwitches) << c.buttons;
    EXPECT_EQ(s.numCoinMechs, c.numCoinMechs) << c.buttons;
    EXPECT_EQ(s.numOpSwitches, 0);
    // A closed circuit reads 1, also for the 4-button shape, which has no emergency-stop button at
    // all.
    EXPECT_EQ(s.emo, 1);
    EXPECT_EQ(s.pov, -1);
  }
}

TEST(JoystickDriver, AnEightButtonJoystickHasSixPlayerButtonsAnEmergencyStopAndACoinButton) {
  Rig rig(3, 8, 0);
  REQUIRE_VIRTUAL(rig.stick);
  ASSERT_EQ(rig.start(), kDriverOk);
  rig.stick.button(0, true);
  rig.stick.button(5, true);
  InputState s = rig.poll();
  EXPECT_EQ(s.button[0], 1);
  EXPECT_EQ(s.button[5], 1);
  EXPECT_EQ(s.button[6], 0) << "button 6 is no player button";
  EXPECT_EQ(s.emo, 1);
  rig.stick.button(6, true);
  EXPECT_EQ(rig.poll().emo, 0) << "a pressed emergency-stop button opens the circuit";
  rig.stick.button(6, false);
  EXPECT_EQ(rig.poll().emo, 1);
}

TEST(JoystickDriver, AFourButtonJoystickHasNoEmergencyStopAndNoCoins) {
  Rig rig(2, 4, 0);
  REQUIRE_VIRTUAL(rig.stick);
  ASSERT_EQ(rig.start(), kDriverOk);
  for (int b = 0; b < 4; ++b) rig.stick.button(b, true);
  InputState s = rig.poll();
  for (int b = 0; b < 4; ++b) EXPECT_EQ(s.button[b], 1);
  EXPECT_EQ(s.emo, 1);
  EXPECT_EQ(s.coinCount[0], 0);
}

// Coins are counted on the change from released to pressed, so the number of polls during one
// press must not matter, and a release adds nothing.
TEST(JoystickDriver, AHeldCoinButtonCountsOnceAndTheNextPressCountsAgain) {
  Rig rig(3, 8, 0);
  REQUIRE_VIRTUAL(rig.stick);
  ASSERT_EQ(rig.start(), kDriverOk);
  rig.stick.button(7, true);
  EXPECT_EQ(rig.poll().coinCount[0], 1);
  EXPECT_EQ(rig.poll().coinCount[0], 1);
  EXPECT_EQ(rig.poll().coinCount[0], 1);
  rig.stick.button(7, false);
  EXPECT_EQ(rig.poll().coinCount[0], 1);
  rig.stick.button(7, true);
  EXPECT_EQ(rig.poll().coinCount[0], 2);
}

TEST(JoystickDriver, AxesAndTheHatAreReadAtEveryPoll) {
  Rig rig(3, 6, 1);
  REQUIRE_VIRTUAL(rig.stick);
  ASSERT_EQ(rig.start(), kDriverOk);
  rig.stick.axis(0, -32768);
  rig.stick.axis(1, 32767);
  rig.stick.axis(2, 100);
  InputState s = rig.poll();
  // The signed SDL value is shifted up by 32768: -32768 becomes 0, 32767 becomes 65535 and 100
  // becomes 32868.
  EXPECT_EQ(s.axis[0], 0);
  EXPECT_EQ(s.axis[1], 65535);
  EXPECT_EQ(s.axis[2], 32868);
  struct Case {
    Uint8 hat;
    // Hundredths of a degree clockwise from up, so right-down at 135 degrees is 13500; -1 stands
    // for a centred hat.
    int32_t pov;
  } cases[] = {{SDL_HAT_CENTERED, -1}, {SDL_HAT_UP, 0},          {SDL_HAT_RIGHTUP, 4500},
               {SDL_HAT_RIGHT, 9000},   {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_LEFTDOWN, 22500},
               {SDL_HAT_LEFTUP, 31500}};
  for (const Case& c : cases) {
    rig.stick.hat(c.hat);
    EXPECT_EQ(rig.poll().pov, c.pov) << int(c.hat);
  }
}

TEST(JoystickDriver, ContractCallsOutsideTheOpenState) {
  Rig rig(2, 2, 0);
  REQUIRE_VIRTUAL(rig.stick);
  InputState untouched{};
  // A marker value: a refused poll must leave the caller's record as it was.
  untouched.axis[0] = 5;
  EXPECT_EQ(rig.driver.pollInput(&untouched), kDriverFailed);
  EXPECT_EQ(untouched.axis[0], 5);
  // A zeroed record has valid at 0, which the driver refuses.
  InputState invalid{};
  EXPECT_EQ(rig.driver.initInput(nullptr, &invalid), kDriverFailed);
  EXPECT_EQ(rig.driver.initInput(nullptr, nullptr), kDriverFailed);
  ASSERT_EQ(rig.start(), kDriverOk);
  InputState again = callerRecord();
  EXPECT_EQ(rig.driver.initInput(nullptr, &again), kDriverFailed);
  EXPECT_EQ(rig.driver.pollInput(nullptr), kDriverFailed);
  EXPECT_EQ(rig.driver.closeInput(), kDriverOk);
  EXPECT_EQ(rig.driver.pollInput(&untouched), kDriverFailed);
  // A second close succeeds with this driver.
  EXPECT_EQ(rig.driver.closeInput(), kDriverOk);
  EXPECT_EQ(rig.start(), kDriverOk) << "opens again after a close";
}

TEST(JoystickDriver, WithoutAJoystickTheStartFails) {
  platform::DebugCapture log;
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  // SDL counts the starts of a subsystem, so this one needs its own quit on both ways out of the
  // test.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  if (SDL_NumJoysticks() != 0) {
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    GTEST_SKIP() << "a joystick is attached to this machine";
  }
  JoystickDriver driver;
  InputState s = callerRecord();
  EXPECT_EQ(driver.initInput(nullptr, &s), kDriverFailed);
  EXPECT_TRUE(log.contains("DInput: no joystick attached"));
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST(JoystickDriver, AJoystickPulledOutFailsThePollAndLogsItOnce) {
  platform::DebugCapture log;
  Rig rig(3, 8, 1);
  REQUIRE_VIRTUAL(rig.stick);
  ASSERT_EQ(rig.start(), kDriverOk);
  rig.stick.button(0, true);
  EXPECT_EQ(rig.poll().button[0], 1);
  // This closes the test's own handle and detaches the device; the driver still holds the handle
  // it opened itself.
  rig.stick.detach();
  InputState s{};
  EXPECT_EQ(rig.driver.pollInput(&s), kDriverFailed);
  EXPECT_EQ(rig.driver.pollInput(&s), kDriverFailed);
  int lines = 0;
  // Each matching line adds 1, so two failed polls must still leave a total of 1.
  for (const std::string& l : log.lines()) lines += l.find("DInput: the joystick is gone") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(rig.driver.closeInput(), kDriverOk);
}

}  // namespace
}  // namespace krv::input::joystick
