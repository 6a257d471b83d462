// The C exports of in_hidcard over the one driver of the process.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/common/plugin_environment.h"
#include "input/drivers/hidcard/ugci_driver.h"

namespace krv::input::ugci {
namespace {

constexpr const char* kDriverName = "in_hidcard";

UgciDriver*& driverSlot() {
  static UgciDriver* driver = nullptr;
  return driver;
}

// Created on first use; lives until the plug-in is unloaded.
UgciDriver& processDriver() {
  UgciDriver*& slot = driverSlot();
  if (!slot) slot = new UgciDriver(pluginHidTransport(), pluginClock());
  return *slot;
}

// Unloading the plug-in while it is open stops its threads first.
__attribute__((destructor)) void closeOnUnload() {
  UgciDriver*& slot = driverSlot();
  try {
    delete slot;
  } catch (...) {
  }
  slot = nullptr;
}

}  // namespace
}  // namespace krv::input::ugci

using krv::input::InputState;
using krv::input::guardedDriverCall;
using krv::input::ugci::kDriverName;
using krv::input::ugci::processDriver;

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
