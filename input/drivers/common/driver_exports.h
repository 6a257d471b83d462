// Helpers for the C exports of the board drivers: nothing thrown inside a driver crosses
// the plug-in boundary; it becomes the entry point's failure result and a debug line.
// A driver's export file only names its driver:
//   KRV_INPUT_DRIVER_EXPORTS(UgciDriver, "in_hidcard", pluginHidTransport(), pluginClock())
//   KRV_INPUT_DRIVER_SET_OUTPUT_EXPORT()   // only for a board whose outputs are driven
#pragma once

#include <cstdint>
#include <exception>

#include "input/drivers/input_driver.h"
#include "platform/debug_out.h"

#define KRV_INPUT_EXPORT extern "C" __attribute__((visibility("default")))

namespace krv::input {

template <class F>
int guardedDriverCall(const char* driver, const char* operation, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    platform::debugOut("%s: %s failed: %s", driver, operation, e.what());
  } catch (...) {
    platform::debugOut("%s: %s failed", driver, operation);
  }
  return kDriverFailed;
}

// The one driver of a plug-in process: made on first use, deleted when the plug-in is
// unloaded. The unload hook is a destructor function (KRV_INPUT_DRIVER_EXPORTS adds it),
// which runs before the plug-in's static objects go, so a driver's reader threads stop
// while the transport and the code they use are still there.
template <class Driver>
class PluginDriver {
 public:
  template <class Make>
  static Driver& get(Make&& make) {
    Driver*& d = slot();
    if (!d) d = make();
    return *d;
  }

  static void release() noexcept {
    Driver*& d = slot();
    try {
      delete d;
    } catch (...) {
    }
    d = nullptr;
  }

 private:
  static Driver*& slot() {
    static Driver* driver = nullptr;
    return driver;
  }
};

}  // namespace krv::input

// InitInput, PollInput and CloseInput over the process's one `DriverType`, made as
// `new DriverType(constructor arguments...)` on first use and deleted on unload.
#define KRV_INPUT_DRIVER_EXPORTS(DriverType, driverName, ...)                                          \
  namespace {                                                                                          \
  constexpr const char* kExportedDriverName = driverName;                                              \
  DriverType& exportedDriver() {                                                                       \
    return ::krv::input::PluginDriver<DriverType>::get([] { return new DriverType(__VA_ARGS__); });    \
  }                                                                                                    \
  __attribute__((destructor)) void releaseExportedDriver() {                                           \
    ::krv::input::PluginDriver<DriverType>::release();                                                 \
  }                                                                                                    \
  }                                                                                                    \
  KRV_INPUT_EXPORT int InitInput(void* moduleHandle, ::krv::input::InputState* state) {                \
    return ::krv::input::guardedDriverCall(kExportedDriverName, "InitInput",                           \
                                           [&] { return exportedDriver().initInput(moduleHandle, state); }); \
  }                                                                                                    \
  KRV_INPUT_EXPORT int PollInput(::krv::input::InputState* state) {                                    \
    return ::krv::input::guardedDriverCall(kExportedDriverName, "PollInput",                           \
                                           [&] { return exportedDriver().pollInput(state); });         \
  }                                                                                                    \
  KRV_INPUT_EXPORT int CloseInput() {                                                                  \
    return ::krv::input::guardedDriverCall(kExportedDriverName, "CloseInput",                          \
                                           [&] { return exportedDriver().closeInput(); });             \
  }

// SetOutput over the driver of KRV_INPUT_DRIVER_EXPORTS, for a board whose outputs are driven.
#define KRV_INPUT_DRIVER_SET_OUTPUT_EXPORT()                                                           \
  KRV_INPUT_EXPORT int SetOutput(uint32_t bits) {                                                      \
    return ::krv::input::guardedDriverCall(kExportedDriverName, "SetOutput",                           \
                                           [&] { return exportedDriver().setOutput(bits); });          \
  }
