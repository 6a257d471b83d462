// The wheel device on SDL2's joystick and haptic interfaces: the first attached joystick
// that has a haptic device with a constant force. SDL reports the axis as -32768 ..
// 32767; readX maps it onto the range set with setAxisRange. SDL has no exclusive
// access to a controller, so setCooperativeLevel only lets the wheel be read while the
// console's window is in the background; a controller without an auto-centre of its own
// has nothing to switch off, so setAutoCentre then succeeds.
#pragma once

#include <memory>

#include "console/wheel/wheel_device.h"

namespace krv::console {

std::unique_ptr<wheelDevice> makeSdlWheelDevice();

}  // namespace krv::console
