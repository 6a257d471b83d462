// The motion driver plug-in as its hosts bind it: the motion server and the operator
// console's motion pages load the library named by MotionDrv (default
// "C:\Korvane\motionDrv.dll", mapped to <root>/lib/motionDrv.so) and call its entry
// points through this class.
//
// Four exports are required (initMotion, closeMotion, updateMotion, updateActuators):
// without one of them the library is released and binding fails. Three are optional
// (settleMotion, feedbackActuators, getMotionRange): a missing one answers
// KM_ERROR_DEVICE_OPEN, or 0.0 for the range. Unbound, every call answers the same way.
//
// Unbound -> bind() -> bound (the driver itself still closed) -> initMotion ... ->
// closeMotion -> unbind() -> unbound.
//
// One process at a time drives the platform: initMotion first takes the cabinet's
// platform lock (platform/process_lock.h), waiting up to platformWait() for the process
// that holds it; a lock held elsewhere makes it answer KM_ERROR_DEVICE_OPEN with
// waitingForPlatform() true, without calling the driver. A successful closeMotion (or
// unbind) releases the lock. Not thread-safe: the host serialises the calls
// (the driver's own entry points may be called from any thread, but bind and unbind
// must not race with them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "motion/drivers/motion_driver_api.h"
#include "platform/plugin.h"
#include "platform/process_lock.h"

namespace krv::motion {

// The setting and its default.
inline constexpr const char* kMotionDrvSetting = "MotionDrv";
inline constexpr const char* kDefaultMotionDrv = "C:\\Korvane\\motionDrv.dll";
// Loaded through the library search when MotionDrv is absent and the default file
// cannot be loaded.
inline constexpr const char* kFallbackMotionDrv = "motionDrv.dll";
// The error record (flag kErrorFlagError) when the configured driver cannot be loaded;
// the stored name follows in quotes.
inline constexpr const char* kMotionDriverFailureMessage = "Motion driver failure.\n\nThe motion driver cannot be loaded:\n";
// The driver without hardware.
inline constexpr const char* kNullMotionDrv = "mdi_none";
// The platform lock's name (after the event table's).
inline constexpr const char* kMotionPlatformLock = "motion-platform";
// MotionDrv is read as at most this many bytes.
inline constexpr size_t kMotionDrvMax = 255;

// The export names.
inline constexpr const char* kInitMotionName = "initMotion";
inline constexpr const char* kCloseMotionName = "closeMotion";
inline constexpr const char* kUpdateMotionName = "updateMotion";
inline constexpr const char* kUpdateActuatorsName = "updateActuators";
inline constexpr const char* kSettleMotionName = "settleMotion";
inline constexpr const char* kFeedbackActuatorsName = "feedbackActuators";
inline constexpr const char* kGetMotionRangeName = "getMotionRange";

// The MotionDrv setting as stored (at most kMotionDrvMax bytes), or the default.
std::string configuredMotionDriver();

class MotionDriverBinding {
 public:
  MotionDriverBinding() = default;
  ~MotionDriverBinding();  // unbinds (does not call closeMotion)
  MotionDriverBinding(const MotionDriverBinding&) = delete;
  MotionDriverBinding& operator=(const MotionDriverBinding&) = delete;

  // Binds the library named by MotionDrv, mapped against the RootPath setting. A
  // configured driver that cannot be loaded binds nothing (logged, and the error record
  // names it); only without MotionDrv does a missing default give way to "motionDrv.dll"
  // through the library search. True when bound (also when a library was bound already).
  bool bind();
  // Binds one library (a stored or local path, or a bare name looked up in <root>/lib,
  // then beside the program). False (logged) when it is missing or lacks a required export.
  bool bindLibrary(const std::string& library, const std::string& root);
  // Releases the library and forgets every entry point.
  void unbind();

  bool bound() const { return plugin_ != nullptr; }
  // The file that was loaded ("" when unbound).
  std::string path() const;
  // True when the bound library is the driver without hardware (mdi_none), by base name.
  bool isNullDriver() const;

  // The entry points; unbound or missing ones answer KM_ERROR_DEVICE_OPEN (0.0 for the range).
  int32_t initMotion(int32_t periodMs) const;
  int32_t closeMotion() const;
  int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]) const;
  int32_t updateActuators(double command[6]) const;
  int32_t settleMotion() const;
  int32_t feedbackActuators(double out[6]) const;
  double getMotionRange(int32_t dof) const;

  // How long initMotion waits for another process to release the platform (0: not at all).
  void setPlatformWait(uint32_t ms) { platformWaitMs_ = ms; }
  uint32_t platformWait() const { return platformWaitMs_; }
  // The last initMotion found the platform driven by another process.
  bool waitingForPlatform() const { return waiting_; }
  bool holdsPlatform() const { return platformLock_ != nullptr; }

  bool hasSettleMotion() const { return settle_ != nullptr; }
  bool hasFeedbackActuators() const { return feedback_ != nullptr; }
  bool hasGetMotionRange() const { return range_ != nullptr; }

  // Prefix of the binding's log lines ("KrvMotion: " in the server).
  void setLogPrefix(std::string prefix) { logPrefix_ = std::move(prefix); }

 private:
  // Resolves the entry points of a loaded library; false (logged, released) without a
  // required one.
  bool adopt(std::unique_ptr<platform::Plugin> plugin);

  std::string logPrefix_;
  uint32_t platformWaitMs_ = 0;
  mutable std::unique_ptr<platform::ProcessLock> platformLock_;
  mutable bool waiting_ = false;
  mutable bool waitLogged_ = false;
  std::unique_ptr<platform::Plugin> plugin_;
  InitMotionFn init_ = nullptr;
  CloseMotionFn close_ = nullptr;
  UpdateMotionFn update_ = nullptr;
  UpdateActuatorsFn actuators_ = nullptr;
  SettleMotionFn settle_ = nullptr;
  FeedbackActuatorsFn feedback_ = nullptr;
  GetMotionRangeFn range_ = nullptr;
};

}  // namespace krv::motion
