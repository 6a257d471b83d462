// The wheel on SDL2 where no force-feedback controller is attached: a plain virtual
// joystick (no haptic device) is not taken for a wheel, and startWheel fails cleanly.
#include <SDL.h>
#include <gtest/gtest.h>

#include "console/wheel/force_feedback_wheel.h"
#include "console/wheel/sdl_wheel_device.h"
#include "platform/debug_out.h"

namespace krv::console {
namespace {

TEST(SdlWheel, WithoutAForceFeedbackControllerStartFailsAndThePositionIsZero) {
  platform::DebugCapture capture;
  int sleeps = 0;
  forceFeedbackWheel wheel(makeSdlWheelDevice, platform::systemClock(), [&](uint32_t) { ++sleeps; });
  EXPECT_FALSE(wheel.startWheel(0, 255));
  EXPECT_FALSE(wheel.running());
  EXPECT_EQ(wheel.wheelPosition(), 0);
  wheel.wheelAfterStart(true);
  wheel.wheelFrame();
  wheel.stopWheel();
  EXPECT_EQ(sleeps, 0);
}

TEST(SdlWheel, AJoystickWithoutForceFeedbackIsNotAWheel) {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) GTEST_SKIP() << "no SDL joystick support here: " << SDL_GetError();
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_WHEEL, 3, 8, 0);
  if (index < 0) {
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
  }
  {
    forceFeedbackWheel wheel(makeSdlWheelDevice, platform::systemClock(), [](uint32_t) {});
    platform::DebugCapture capture;
    EXPECT_FALSE(wheel.startWheel(0, 255));
    EXPECT_TRUE(capture.contains("no force-feedback game controller")) << "the virtual wheel was seen and passed over";
    EXPECT_EQ(wheel.wheelPosition(), 0);
  }
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace
}  // namespace krv::console
