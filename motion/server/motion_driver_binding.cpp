/*
 * Loads a motion driver plug-in, resolves its functions into pointers and forwards calls through
 * them. Binding comes first, through bind() for the configured driver or bindLibrary() for a named
 * one, and both end in adopt(). initMotion() then takes a process-wide platform lock before it
 * opens the driver, and closeMotion() gives the lock back. Calls made with no driver bound return
 * an error code or zero instead of failing.
 */
#include "motion/server/motion_driver_binding.h"

#include "common/install_root.h"
#include "common/settings.h"
#include "common/error_record.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace krv::motion {

namespace {
constexpr int32_t kDeviceInitFailed = -1002;  // KM_ERROR_DEVICE_INIT
}  // namespace

// The default name applies when readText() finds no setting; a name longer than kMotionDrvMax is
// cut to that length.
std::string configuredMotionDriver() {
  std::string name = readText(kRootKey, kMotionDrvSetting, kDefaultMotionDrv);
  if (name.size() > kMotionDrvMax) name.resize(kMotionDrvMax);
  return name;
}

MotionDriverBinding::~MotionDriverBinding() { unbind(); }

// Does nothing when a driver is already bound, so a changed setting takes effect only after
// unbind().
bool MotionDriverBinding::bind() {
  if (bound()) return true;
  const std::string root = installRoot();
  const std::string path = platform::findLibrary(configuredMotionDriver(), root);
  std::string reason;
  std::unique_ptr<platform::Plugin> plugin = platform::Plugin::load(path, &reason);
  if (!plugin) {
    platform::debugOut("%scannot load motion driver \"%s\": %s", logPrefix_.c_str(), path.c_str(), reason.c_str());
    // With null outputs this asks only whether the setting can be read. If it can, the failure is
    // recorded and nothing is bound; the fallback below is for a missing setting.
    if (readSetting(kRootKey, kMotionDrvSetting, nullptr, nullptr) == kSettingsOk) {
      // Never another driver than the one configured: on a cabinet without a platform
      // the analog-output driver would drive whatever its board is wired to.
      const std::string message = std::string(kMotionDriverFailureMessage) + "\"" + configuredMotionDriver() + "\"";
      setError(kErrorFlagError, message.c_str());
      return false;
    }
    const std::string fallback = platform::findLibrary(kFallbackMotionDrv, root);
    plugin = platform::Plugin::load(fallback, &reason);
    if (!plugin) {
      platform::debugOut("%scannot load motion driver \"%s\": %s", logPrefix_.c_str(), fallback.c_str(),
                         reason.c_str());
      return false;
    }
  }
  return adopt(std::move(plugin));
}

// Drops the present driver and its platform lock first, so a failure leaves nothing bound. Unlike
// bind() it tries no fallback and records no error.
bool MotionDriverBinding::bindLibrary(const std::string& library, const std::string& root) {
  unbind();
  const std::string path = platform::findLibrary(library, root);
  std::string reason;
  std::unique_ptr<platform::Plugin> plugin = platform::Plugin::load(path, &reason);
  if (!plugin) {
    platform::debugOut("%scannot load motion driver \"%s\": %s", logPrefix_.c_str(), path.c_str(), reason.c_str());
    return false;
  }
  return adopt(std::move(plugin));
}

// The four required functions are looked up before any member changes, so a refused plug-in leaves
// the binding as it was. The message names the first one missing: without close and update, it
// names close.
bool MotionDriverBinding::adopt(std::unique_ptr<platform::Plugin> plugin) {
  auto init = plugin->function<InitMotionFn>(kInitMotionName);
  auto close = plugin->function<CloseMotionFn>(kCloseMotionName);
  auto update = plugin->function<UpdateMotionFn>(kUpdateMotionName);
  auto actuators = plugin->function<UpdateActuatorsFn>(kUpdateActuatorsName);
  if (!init || !close || !update || !actuators) {
    platform::debugOut("%smotion driver \"%s\" lacks %s; released", logPrefix_.c_str(), plugin->path().c_str(),
                       !init    ? kInitMotionName
                       : !close ? kCloseMotionName
                       : !update ? kUpdateMotionName
                                 : kUpdateActuatorsName);
    return false;  // the plug-in is released here
  }
  plugin_ = std::move(plugin);
  init_ = init;
  close_ = close;
  update_ = update;
  actuators_ = actuators;
  // These three are optional and may stay null; their wrappers check for that on each call.
  settle_ = plugin_->function<SettleMotionFn>(kSettleMotionName);
  feedback_ = plugin_->function<FeedbackActuatorsFn>(kFeedbackActuatorsName);
  range_ = plugin_->function<GetMotionRangeFn>(kGetMotionRangeName);
  platform::debugOut("%smotion driver \"%s\" bound", logPrefix_.c_str(), plugin_->path().c_str());
  return true;
}

// The pointers lead into the library's code, so they are cleared before it is released. The
// platform lock goes last, once the driver is gone. The driver's close function is not called
// here.
void MotionDriverBinding::unbind() {
  init_ = nullptr;
  close_ = nullptr;
  update_ = nullptr;
  actuators_ = nullptr;
  settle_ = nullptr;
  feedback_ = nullptr;
  range_ = nullptr;
  plugin_.reset();
  platformLock_.reset();
  waiting_ = false;
}

std::string MotionDriverBinding::path() const { return plugin_ ? plugin_->path() : std::string(); }

// Judged by the library actually loaded, not by the setting; false when nothing is bound.
bool MotionDriverBinding::isNullDriver() const { return plugin_ && platform::isSameLibrary(plugin_->path(), kNullMotionDrv); }

int32_t MotionDriverBinding::initMotion(int32_t periodMs) const {
  if (!init_) return KM_ERROR_DEVICE_OPEN;
  // A lock still held from an earlier call is reused. Otherwise it must be obtained before the
  // driver is touched; failing that, the caller gets the open error and can call again.
  if (!platformLock_) {
    std::string error;
    platformLock_ = platform::ProcessLock::take(kMotionPlatformLock, platformWaitMs_, &error);
    waiting_ = !platformLock_;
    if (waiting_) {
      // Logged once per wait: five failed attempts in a row give one line, and obtaining the lock
      // rearms the message.
      if (!waitLogged_) platform::debugOut("%swaiting for the platform: %s", logPrefix_.c_str(), error.c_str());
      waitLogged_ = true;
      return KM_ERROR_DEVICE_OPEN;
    }
    waitLogged_ = false;
  }
  const int32_t rc = init_(periodMs);
  // A driver that did not open leaves the platform to others.
  if (rc == KM_ERROR_DEVICE_OPEN || rc == kDeviceInitFailed) platformLock_.reset();
  return rc;
}

int32_t MotionDriverBinding::closeMotion() const {
  if (!close_) return KM_ERROR_DEVICE_OPEN;
  const int32_t rc = close_();
  // Any other result keeps the lock, so other processes stay off a platform whose driver did not
  // report a clean close.
  if (rc == 0) platformLock_.reset();
  return rc;
}

int32_t MotionDriverBinding::updateMotion(double position[3], double orientation[3], int32_t reach[6]) const {
  return update_ ? update_(position, orientation, reach) : KM_ERROR_DEVICE_OPEN;
}

int32_t MotionDriverBinding::updateActuators(double command[6]) const {
  return actuators_ ? actuators_(command) : KM_ERROR_DEVICE_OPEN;
}

// The error also comes back from a bound driver that lacks this optional function, so it does not
// prove that no driver is loaded.
int32_t MotionDriverBinding::settleMotion() const { return settle_ ? settle_() : KM_ERROR_DEVICE_OPEN; }

int32_t MotionDriverBinding::feedbackActuators(double out[6]) const {
  return feedback_ ? feedback_(out) : KM_ERROR_DEVICE_OPEN;
}

// There is no error code here: 0.0 also stands for a driver without a range function.
double MotionDriverBinding::getMotionRange(int32_t dof) const { return range_ ? range_(dof) : 0.0; }

}  // namespace krv::motion
