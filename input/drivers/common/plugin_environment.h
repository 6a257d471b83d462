// What a board driver plug-in is built with: the HID transport and the clock its one
// driver gets. The installed plug-ins take the machine's HID devices and the system
// clock (plugin_environment_hidapi.cpp); the test builds of the plug-ins take a scripted
// transport and a clock the test hands over (scripted_hid_plugin.cpp).
#pragma once

#include "input/drivers/common/hid_transport.h"
#include "platform/clock.h"

namespace krv::input {

hid::HidTransport& pluginHidTransport();
platform::Clock& pluginClock();

}  // namespace krv::input
