// Helpers for the C exports of the board drivers: nothing thrown inside a driver crosses
// the plug-in boundary; it becomes the entry point's failure result and a debug line.
#pragma once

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

}  // namespace krv::input
