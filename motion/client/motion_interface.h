// The motion server's interface as the server, its clients and krvctl share it: bus
// names and the result codes KM_ERRORS.
//
// com.korvane.Motion1 at /com/korvane/Motion on com.korvane.Motion, one method per
// operation in the interface's order (D-Bus has no single-precision type: the floats of
// the interface travel as doubles and the server narrows them again):
//    1 Init ()                                      6 SetWashout (d posRoll, d posPitch, d posYaw,
//    2 Close ()                                        d rateRoll, d ratePitch, d rateYaw,
//    3 GetLastError () -> i                            d accX, d accY, d accZ)
//    4 Settle ()                                     7 GetPosition () -> d x, d y, d z, d roll, d pitch, d yaw
//    5 SetPosition (d x, d y, d z,                   8 LoadEffect (s filename) -> i handle
//                   d roll, d pitch, d yaw)          9 PlayEffect (i handle, d azimuth, d elevation)
//   10 StopEffect (i handle)                        14 Detach ()
//   11 ScaleEffects (d scale)                       15 StopWashout ()
//   12 StopAllEffects ()                            16 GetRange (i dof) -> d range
//   13 Attach (s appName, i handle, i flags)
// Service methods for tools (they change nothing and leave the last error alone):
//   _GetStatus () -> b attached, s appName, b driverOpen, b washoutOn, s driverFile, i effects, b effectPlaying
//   _GetCommand () -> ad command (x, y, z, roll, pitch, yaw), ai reach (6), u sends
//   _GetFeedback () -> i result, ad positions (6): the driver's feedbackActuators
// Every operation answers success; its result is left for GetLastError. A D-Bus error
// reply means the call did not reach the object (no bus, no server).
#pragma once

#include <cstdint>

namespace krv::motion {

inline constexpr const char* kMotionBusName = "com.korvane.Motion";
inline constexpr const char* kMotionObjectPath = "/com/korvane/Motion";
inline constexpr const char* kMotionInterface = "com.korvane.Motion1";

// KM_ERRORS. The driver contract header (motion/drivers/motion_driver_api.h) defines the
// three device codes as macros of the same values; with it included first they stay macros.
enum KmErrors : int32_t {
  KM_SUCCESS = 0,
  KM_ERROR = -1,
#ifndef KM_ERROR_DEVICE_OPEN
  KM_ERROR_DEVICE_OPEN = -1001,
#endif
  KM_ERROR_DEVICE_INIT = -1002,
#ifndef KM_ERROR_DEVICE_CLOSE
  KM_ERROR_DEVICE_CLOSE = -1003,
#endif
#ifndef KM_ERROR_DEVICE_UPDATE
  KM_ERROR_DEVICE_UPDATE = -1004,
#endif
  KM_MOTION_NOT_ENABLED = -997,
  KM_TIMER_CREATE_FAILED = -996,
  KM_FILE_NOT_FOUND = -995,
  KM_INVALID_EFFECT_DATA = -994,
  KM_INVALID_EFFECT_HANDLE = -993,
  KM_INVALID_WASHOUT_PARAM = -992,
  KM_WASHOUT_NOT_ENABLED = -991,
  KM_WASHOUT_INVALID_PARAM = -990,
  KM_WASHOUT_BAD_INTERVAL = -989,
};

// The name of a KM_ERRORS value ("KM_INVALID_EFFECT_HANDLE"), or nullptr for another number.
inline const char* kmErrorName(int32_t code) {
  struct Name {
    int32_t code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0, "KM_SUCCESS"},
      {-1, "KM_ERROR"},
      {-1001, "KM_ERROR_DEVICE_OPEN"},
      {-1002, "KM_ERROR_DEVICE_INIT"},
      {-1003, "KM_ERROR_DEVICE_CLOSE"},
      {-1004, "KM_ERROR_DEVICE_UPDATE"},
      {-997, "KM_MOTION_NOT_ENABLED"},
      {-996, "KM_TIMER_CREATE_FAILED"},
      {-995, "KM_FILE_NOT_FOUND"},
      {-994, "KM_INVALID_EFFECT_DATA"},
      {-993, "KM_INVALID_EFFECT_HANDLE"},
      {-992, "KM_INVALID_WASHOUT_PARAM"},
      {-991, "KM_WASHOUT_NOT_ENABLED"},
      {-990, "KM_WASHOUT_INVALID_PARAM"},
      {-989, "KM_WASHOUT_BAD_INTERVAL"},
  };
  for (const Name& n : kNames)
    if (n.code == code) return n.name;
  return nullptr;
}

// Degrees of freedom for GetRange, in the driver's order.
enum MotionDof : int32_t { kDofX = 0, kDofY, kDofZ, kDofRoll, kDofPitch, kDofYaw, kDofCount };

}  // namespace krv::motion
