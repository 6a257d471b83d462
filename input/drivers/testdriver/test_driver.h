// Control entry points of the scripted test driver (`in_test`), built only for tests.
// A test in the same process reaches them through the plug-in it loaded; a test driving
// a server process instead writes a 204-byte InputState file named by the environment
// KRV_TEST_INPUT_FILE, which the driver reads at InitInput and at every PollInput.
#pragma once

#include <cstdint>

#include "input/drivers/input_driver.h"

namespace krv::input::testdriver {
inline constexpr const char* kStateFileEnv = "KRV_TEST_INPUT_FILE";

// The record the driver starts from, a UGCI-like board (and the board tests start
// from): three centred axes of 0..255, `buttons` buttons, four motion and operator
// switches, EMO on, two coin mechanisms.
inline InputState defaultBoard(int buttons = 5) {
  InputState s{};
  s.valid = 1;
  s.numAxes = 3;
  for (int i = 0; i < 3; ++i) {
    s.axis[i] = 127;
    s.axisMin[i] = 0;
    s.axisMax[i] = 255;
  }
  s.pov = -1;
  s.numButtons = buttons;
  s.numMotionSwitches = 4;
  s.emo = 1;
  s.numOpSwitches = 4;
  s.numCoinMechs = 2;
  return s;
}
}  // namespace krv::input::testdriver

extern "C" {
// Replaces the record PollInput hands out (valid is kept as the driver set it).
void TestDriverSetState(const krv::input::InputState* state);
// The record as the driver holds it now.
void TestDriverGetState(krv::input::InputState* state);
// Makes the next InitInput fail (-1).
void TestDriverFailNextInit();
// Last output word and the number of SetOutput calls since InitInput.
uint32_t TestDriverLastOutput();
int TestDriverOutputCount();
// Number of PollInput calls since InitInput.
int TestDriverPollCount();
int TestDriverIsOpen();
}
