// The C exports of in_dinput over the one driver of the process. No outputs, so there is
// no SetOutput.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/dinput/joystick_driver.h"

namespace krv::input::joystick {
namespace {

constexpr const char* kDriverName = "in_dinput";

JoystickDriver*& driverSlot() {
  static JoystickDriver* driver = nullptr;
  return driver;
}

// Created on first use; lives until the plug-in is unloaded.
JoystickDriver& processDriver() {
  JoystickDriver*& slot = driverSlot();
  if (!slot) slot = new JoystickDriver();
  return *slot;
}

__attribute__((destructor)) void closeOnUnload() {
  JoystickDriver*& slot = driverSlot();
  try {
    delete slot;
  } catch (...) {
  }
  slot = nullptr;
}

}  // namespace
}  // namespace krv::input::joystick

using krv::input::InputState;
using krv::input::guardedDriverCall;
using krv::input::joystick::kDriverName;
using krv::input::joystick::processDriver;

KRV_INPUT_EXPORT int InitInput(void* moduleHandle, InputState* state) {
  return guardedDriverCall(kDriverName, "InitInput", [&] { return processDriver().initInput(moduleHandle, state); });
}

KRV_INPUT_EXPORT int PollInput(InputState* state) {
  return guardedDriverCall(kDriverName, "PollInput", [&] { return processDriver().pollInput(state); });
}

KRV_INPUT_EXPORT int CloseInput() {
  return guardedDriverCall(kDriverName, "CloseInput", [&] { return processDriver().closeInput(); });
}
