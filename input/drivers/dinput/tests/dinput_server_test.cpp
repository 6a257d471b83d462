// in_dinput in the input server: the installed plug-in bound through InputLib reads an
// SDL virtual joystick in the same process on the server's polls.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/testing/server_rig.h"
#include "input/drivers/dinput/tests/virtual_joystick.h"
#include "input/input_interface.h"

namespace krv::input {
namespace {

using joystick::testing::VirtualJoystick;

// One test: the world is set up (environment included) before the joystick layer may
// start threads of its own.
TEST(DinputServer, AJoystickWithTwoAxesGivesButtonsCoinsAndTheServersThirdAxis) {
  testkit::TestWorld world;
  VirtualJoystick stick(2, 8, 1);
  if (!stick.ok()) GTEST_SKIP() << "no virtual joystick as the first joystick: " << SDL_GetError();
  testing::ServerRig server;
  server.start(testkit::buildLibDir() + "/in_dinput.so");
  ASSERT_TRUE(server.driverBound());
  EXPECT_EQ(server.input->GetLastError(), 0);

  int32_t min = -1, max = -1;
  server.input->GetJoyRange(2, min, max);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255) << "the server's range for the axis the joystick lacks";

  stick.button(0, true);
  stick.button(7, true);  // the coin button
  server.tick();
  uint32_t buttons = server.buttons();
  EXPECT_EQ(buttons & 1u, 1u);
  EXPECT_EQ(buttons & (1u << KRVOP_EMO), 1u << KRVOP_EMO);
  EXPECT_EQ(server.input->GetNumCoins(), 1);
  server.tick(3);
  EXPECT_EQ(server.input->GetNumCoins(), 1) << "held: one coin";

  stick.button(6, true);  // emergency stop
  server.tick();
  EXPECT_EQ(server.buttons() & (1u << KRVOP_EMO), 0u);
  server.input.reset();
}

}  // namespace
}  // namespace krv::input
