// The seven C exports of a motion driver plug-in, over the one driver of the process.
// Nothing thrown inside crosses the plug-in boundary: it becomes the entry point's
// failure code and a debug line.
#include <exception>

#include "motion/drivers/driver_variant.h"
#include "platform/debug_out.h"

#define KRV_MOTION_EXPORT extern "C" __attribute__((visibility("default")))

namespace krv::motion {
namespace {

// Created on first use; lives until the plug-in is unloaded.
MotionDriver*& processDriverSlot() {
  static MotionDriver* driver = nullptr;
  return driver;
}

MotionDriver& processDriver() {
  MotionDriver*& slot = processDriverSlot();
  static const bool created = [&] {
    slot = new MotionDriver(pluginVariant());
    return true;
  }();
  (void)created;
  return *slot;
}

template <class F, class R>
R guarded(const char* operation, R failure, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    platform::debugOut("MotionDriver: %s failed: %s", operation, e.what());
  } catch (...) {
    platform::debugOut("MotionDriver: %s failed", operation);
  }
  return failure;
}

// Unloading the plug-in with the driver still open stops its threads first, so no
// thread runs in unmapped code.
__attribute__((destructor)) void closeOnUnload() {
  MotionDriver*& slot = processDriverSlot();
  if (!slot) return;
  try {
    delete slot;
  } catch (...) {
  }
  slot = nullptr;
}

}  // namespace
}  // namespace krv::motion

using krv::motion::guarded;
using krv::motion::processDriver;

KRV_MOTION_EXPORT int32_t initMotion(int32_t periodMs) {
  return guarded("initMotion", int32_t(KM_ERROR_DEVICE_OPEN), [&] { return processDriver().initMotion(periodMs); });
}

KRV_MOTION_EXPORT int32_t closeMotion(void) {
  return guarded("closeMotion", int32_t(KM_ERROR_DEVICE_CLOSE), [&] { return processDriver().closeMotion(); });
}

KRV_MOTION_EXPORT int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]) {
  return guarded("updateMotion", int32_t(KM_ERROR_DEVICE_UPDATE),
                 [&] { return processDriver().updateMotion(position, orientation, reach); });
}

KRV_MOTION_EXPORT int32_t updateActuators(double command[6]) {
  return guarded("updateActuators", int32_t(KM_ERROR_DEVICE_UPDATE), [&] { return processDriver().updateActuators(command); });
}

KRV_MOTION_EXPORT int32_t settleMotion(void) {
  return guarded("settleMotion", int32_t(KM_ERROR_DEVICE_OPEN), [&] { return processDriver().settleMotion(); });
}

KRV_MOTION_EXPORT int32_t feedbackActuators(double out[6]) {
  return guarded("feedbackActuators", int32_t(KM_ERROR_DEVICE_OPEN), [&] { return processDriver().feedbackActuators(out); });
}

KRV_MOTION_EXPORT double getMotionRange(int32_t dof) {
  return guarded("getMotionRange", 0.0, [&] { return processDriver().getMotionRange(dof); });
}
