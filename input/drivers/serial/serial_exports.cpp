// The C exports of in_serial over the one driver of the process. The board's outputs are
// not driven, so there is no SetOutput.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/serial/gci_driver.h"

namespace krv::input::gci {
namespace {

constexpr const char* kDriverName = "in_serial";

GciDriver*& driverSlot() {
  static GciDriver* driver = nullptr;
  return driver;
}

// Created on first use; lives until the plug-in is unloaded.
GciDriver& processDriver() {
  GciDriver*& slot = driverSlot();
  if (!slot) slot = new GciDriver();
  return *slot;
}

// Unloading the plug-in while it is open stops the reader first.
__attribute__((destructor)) void closeOnUnload() {
  GciDriver*& slot = driverSlot();
  try {
    delete slot;
  } catch (...) {
  }
  slot = nullptr;
}

}  // namespace
}  // namespace krv::input::gci

using krv::input::InputState;
using krv::input::guardedDriverCall;
using krv::input::gci::kDriverName;
using krv::input::gci::processDriver;

KRV_INPUT_EXPORT int InitInput(void* moduleHandle, InputState* state) {
  return guardedDriverCall(kDriverName, "InitInput", [&] { return processDriver().initInput(moduleHandle, state); });
}

KRV_INPUT_EXPORT int PollInput(InputState* state) {
  return guardedDriverCall(kDriverName, "PollInput", [&] { return processDriver().pollInput(state); });
}

KRV_INPUT_EXPORT int CloseInput() {
  return guardedDriverCall(kDriverName, "CloseInput", [&] { return processDriver().closeInput(); });
}
