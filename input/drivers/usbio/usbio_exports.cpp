// The C exports of in_usbio (and, built with KRV_USBIO_EARLIER_CARD, in_usbio_pre) over
// the one driver of the process.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/common/plugin_environment.h"
#include "input/drivers/usbio/usbio_driver.h"

namespace krv::input::usbio {
namespace {

#ifdef KRV_USBIO_EARLIER_CARD
constexpr UsbioVariant kVariant = UsbioVariant::kEarlier;
constexpr const char* kDriverName = "in_usbio_pre";
#else
constexpr UsbioVariant kVariant = UsbioVariant::kCurrent;
constexpr const char* kDriverName = "in_usbio";
#endif

UsbioDriver*& driverSlot() {
  static UsbioDriver* driver = nullptr;
  return driver;
}

// Created on first use; lives until the plug-in is unloaded.
UsbioDriver& processDriver() {
  UsbioDriver*& slot = driverSlot();
  if (!slot) slot = new UsbioDriver(pluginHidTransport(), pluginClock(), kVariant);
  return *slot;
}

// Unloading the plug-in while it is open stops the readers first, so no thread runs in
// unmapped code.
__attribute__((destructor)) void closeOnUnload() {
  UsbioDriver*& slot = driverSlot();
  try {
    delete slot;
  } catch (...) {
  }
  slot = nullptr;
}

}  // namespace
}  // namespace krv::input::usbio

using krv::input::InputState;
using krv::input::guardedDriverCall;
using krv::input::usbio::kDriverName;
using krv::input::usbio::processDriver;

KRV_INPUT_EXPORT int InitInput(void* moduleHandle, InputState* state) {
  return guardedDriverCall(kDriverName, "InitInput", [&] { return processDriver().initInput(moduleHandle, state); });
}

KRV_INPUT_EXPORT int PollInput(InputState* state) {
  return guardedDriverCall(kDriverName, "PollInput", [&] { return processDriver().pollInput(state); });
}

KRV_INPUT_EXPORT int SetOutput(uint32_t bits) {
  return guardedDriverCall(kDriverName, "SetOutput", [&] { return processDriver().setOutput(bits); });
}

KRV_INPUT_EXPORT int CloseInput() {
  return guardedDriverCall(kDriverName, "CloseInput", [&] { return processDriver().closeInput(); });
}
