// Control entry points of the scripted test driver (`in_test`), built only for tests.
// A test in the same process reaches them through the plug-in it loaded; a test driving
// a server process instead writes a 204-byte InputState file named by the environment
// KRV_TEST_INPUT_FILE, which the driver reads at InitInput and at every PollInput.
#pragma once

#include <cstdint>

#include "input/drivers/input_driver.h"

namespace krv::input::testdriver {
inline constexpr const char* kStateFileEnv = "KRV_TEST_INPUT_FILE";
}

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
