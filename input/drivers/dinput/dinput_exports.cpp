// The C exports of in_dinput over the one driver of the process. No outputs, so there is
// no SetOutput.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/dinput/joystick_driver.h"

KRV_INPUT_DRIVER_EXPORTS(krv::input::joystick::JoystickDriver, "in_dinput")
