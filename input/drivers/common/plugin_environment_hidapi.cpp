/*
 * Builds one hidapi transport on first use, shares it between calls, and passes on the system
 * clock.
 */
#include "input/drivers/common/plugin_environment.h"

namespace krv::input {

hid::HidTransport& pluginHidTransport() {
  static std::unique_ptr<hid::HidTransport> transport = hid::makeHidapiTransport();
  return *transport;
}

platform::Clock& pluginClock() { return platform::systemClock(); }

}  // namespace krv::input
