/*
 * Publishes an InputObject's operations as D-Bus methods and ties raw mode to the client that
 * asked for it. The constructor registers one handler per operation; most pass straight through to
 * InputObject, and check() turns a failing result code into an error reply. Setting the
 * calibration mode takes a detour through the adaptor, which records the sender in rawModeOwner_
 * and watches the bus daemon for its departure. rawModeOwnerLeft() then restores normal mode, and
 * acts only while that name is set.
 */
#include "input/server/input_adaptor.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "input/input_interface.h"
#include "input/server/input_log.h"

namespace krv::input {
namespace {

// Throwing from a handler makes sdbus-c++ answer with an error reply in place of a result.
// snprintf cuts the text at 159 characters. The cast prints a negative code as eight hex digits:
// -1 with kBadAxis reads "0xFFFFFFFF axis index outside 0..2".
void check(int32_t result, const char* what) {
  if (result == kResultOk) return;
  char text[160];
  std::snprintf(text, sizeof text, "0x%08X %s", static_cast<uint32_t>(result), what);
  throw sdbus::Error(kFailureErrorName, text);
}

constexpr const char* kBadAxis = "axis index outside 0..2";

}  // namespace

// Meaningful only while a method call is being handled. No current message and a failed
// credentials query both give 0, which Attach takes as no known caller.
int InputAdaptor::callerPid() const {
  try {
    const sdbus::Message* m = object_->getCurrentlyProcessedMessage();
    return m ? static_cast<int>(m->getCredsPid()) : 0;
  } catch (const sdbus::Error&) {
    return 0;
  }
}

// The new mode goes in first, then the previous owner is forgotten, whoever it was: the latest
// caller decides. A non-zero mode leaves no owner and no watch; mode 0 makes the sender the owner.
// Without a sender name raw mode stays on unwatched.
void InputAdaptor::setJoyCalibrationMode(int32_t mode) {
  input_.ServiceSetJoyCalibrationMode(mode);
  rawModeOwner_.clear();
  rawModeOwnerWatch_.reset();
  if (mode != 0) return;
  const sdbus::Message* m = object_->getCurrentlyProcessedMessage();
  const std::string sender = m ? m->getSender() : std::string();
  if (sender.empty()) return;
  try {
    rawModeOwner_ = sender;
    rawModeOwnerWatch_ = connection_.addMatch(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" + sender + "'",
        [this](sdbus::Message& signal) {
          // The signal's three strings must be read in this order. An empty new owner means the
          // name has left the bus.
          std::string name, oldOwner, newOwner;
          signal >> name >> oldOwner >> newOwner;
          if (name == rawModeOwner_ && newOwner.empty()) rawModeOwnerLeft();
        });
    // The client may have gone before the watch was in place.
    bool present = true;
    // Asked after addMatch, not before: a client leaving between the two steps is then caught by
    // the signal, by this answer or by both, and rawModeOwnerLeft() acts on the first only.
    busDaemon_->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(sender).storeResultsTo(present);
    if (!present) rawModeOwnerLeft();
  } catch (const sdbus::Error& e) {
    inputLog("cannot watch the raw-mode client %s on the bus: %s\n", sender.c_str(), e.what());
  }
}

// std::exchange empties the name as it reads it, so a second report of the same departure returns
// at once. The mode test covers raw mode that ended by another route, such as a game's Attach,
// which sets mode 1 on InputObject directly and leaves the name here.
void InputAdaptor::rawModeOwnerLeft() {
  const std::string owner = std::exchange(rawModeOwner_, std::string());
  if (owner.empty() || input_.ServiceGetJoyCalibrationMode() != 0) return;
  inputLog("the client that set raw mode (%s) left the bus: normal mode restored\n", owner.c_str());
  input_.ServiceSetJoyCalibrationMode(1);
}

// The handlers hold a reference to the InputObject, so it has to outlive the adaptor. Clients call
// by the names and argument orders registered here; changing one changes the protocol.
InputAdaptor::InputAdaptor(sdbus::IConnection& connection, InputObject& input)
    : connection_(connection),
      input_(input),
      object_(sdbus::createObject(connection, kInputObjectPath)),
      busDaemon_(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")) {
  InputObject& in = input_;
  auto& o = *object_;
  const char* I = kInputInterface;
  // In the interface's slot order.
  o.registerMethod("Attach").onInterface(I).withInputParamNames("appName", "handle", "flags")
      .implementedAs([this, &in](const std::string& app, int32_t handle, int32_t flags) {
        check(in.Attach(app, handle, flags, callerPid()), "the game key has no game record (not set up)");
      });
  o.registerMethod("Detach").onInterface(I).implementedAs([&in] { in.Detach(); });
  o.registerMethod("GetLastError").onInterface(I).implementedAs([&in] { return in.GetLastError(); });
  o.registerMethod("GetNumCoins").onInterface(I).implementedAs([&in] { return in.GetNumCoins(); });
  o.registerMethod("GetCoinsPerPlay").onInterface(I).implementedAs([&in] { return in.GetCoinsPerPlay(); });
  o.registerMethod("GetSufficientCredit").onInterface(I).implementedAs([&in] { return in.GetSufficientCredit(); });
  o.registerMethod("DeductPlay").onInterface(I).implementedAs([&in] { in.DeductPlay(); });
  o.registerMethod("GetCoinMode").onInterface(I).implementedAs([&in] { return in.GetCoinMode(); });
  o.registerMethod("SetCoinMode").onInterface(I).implementedAs([&in](int32_t mode) { in.SetCoinMode(mode); });
  o.registerMethod("GetCoinType").onInterface(I).implementedAs([&in] { return in.GetCoinType(); });
  o.registerMethod("GetMotionEnabled").onInterface(I).implementedAs([&in] { return in.GetMotionEnabled(); });
  o.registerMethod("GetVolumeMode").onInterface(I).implementedAs([&in] { return in.GetVolumeMode(); });
  o.registerMethod("SetVolumeMode").onInterface(I).implementedAs([&in](int32_t mode) { in.SetVolumeMode(mode); });
  o.registerMethod("GetVolume").onInterface(I).implementedAs([&in] { return in.GetVolume(); });
  o.registerMethod("GetJoyInfo").onInterface(I).withOutputParamNames("x", "y", "z", "pov", "buttons")
      .implementedAs([&in] {
        JoyInfo j = in.GetJoyInfo();
        return std::make_tuple(j.x, j.y, j.z, j.pov, j.buttons);
      });
  o.registerMethod("SetJoyRange").onInterface(I).withInputParamNames("axis", "min", "max")
      .implementedAs([&in](int32_t axis, int32_t min, int32_t max) { check(in.SetJoyRange(axis, min, max), kBadAxis); });
  o.registerMethod("SimulateCoin").onInterface(I).implementedAs([&in] { in.SimulateCoin(); });
  o.registerMethod("SimulateMotionSwitch").onInterface(I).implementedAs([&in](int32_t state) { in.SimulateMotionSwitch(state); });
  o.registerMethod("SimulateOperatorSwitch").onInterface(I).implementedAs([&in] { in.SimulateOperatorSwitch(); });
  o.registerMethod("EnableWatchdog").onInterface(I).implementedAs([&in] { in.EnableWatchdog(); });
  o.registerMethod("DisableWatchdog").onInterface(I).implementedAs([&in] { in.DisableWatchdog(); });
  o.registerMethod("PulseWatchdog").onInterface(I).implementedAs([&in] { in.PulseWatchdog(); });
  // Not a pure read: ServiceGetAttach also detaches the game it reports, so a second call gives an
  // empty name and 0 until the next Attach.
  o.registerMethod("_GetAttach").onInterface(I).withOutputParamNames("appName", "handle").implementedAs([&in] {
    AttachInfo a = in.ServiceGetAttach();
    return std::make_tuple(a.appName, a.handle);
  });
  o.registerMethod("Get_JoyCalibrationMode").onInterface(I).implementedAs([&in] { return in.ServiceGetJoyCalibrationMode(); });
  // Goes through the adaptor so that mode 0 gets an owner; calling InputObject here would leave
  // raw mode on after its client is gone.
  o.registerMethod("Set_JoyCalibrationMode").onInterface(I).implementedAs([this](int32_t m) { setJoyCalibrationMode(m); });
  o.registerMethod("_Calibrate").onInterface(I).withInputParamNames("axis", "ival").withOutputParamNames("pVal")
      .implementedAs([&in](int32_t axis, int32_t ival) {
        int32_t v = 0;
        check(in.ServiceCalibrate(axis, ival, v), kBadAxis);
        return v;
      });
  o.registerMethod("_GetCalibration").onInterface(I).withInputParamNames("axis").withOutputParamNames("min", "max", "center")
      .implementedAs([&in](int32_t axis) {
        int32_t min = 0, max = 0, center = 0;
        check(in.ServiceGetCalibration(axis, min, max, center), kBadAxis);
        return std::make_tuple(min, max, center);
      });
  o.registerMethod("_SetCalibration").onInterface(I).withInputParamNames("axis", "min", "max", "center")
      .implementedAs([&in](int32_t axis, int32_t min, int32_t max, int32_t center) {
        check(in.ServiceSetCalibration(axis, min, max, center), kBadAxis);
      });
  o.registerMethod("_SaveCalibration").onInterface(I).implementedAs([&in] { in.ServiceSaveCalibration(); });
  o.registerMethod("MotionTutorial").onInterface(I).withOutputParamNames("bmpEnable", "bmpDisable").implementedAs([&in] {
    std::string enable, disable;
    in.MotionTutorial(enable, disable);
    return std::make_tuple(enable, disable);
  });
  o.registerMethod("EndPlay").onInterface(I).implementedAs([&in] { in.EndPlay(); });
  o.registerMethod("StartPlay").onInterface(I).implementedAs([&in] { in.StartPlay(); });
  o.registerMethod("SetOutput").onInterface(I).implementedAs([&in](uint32_t bits) { in.SetOutput(bits); });
  o.registerMethod("SetWatchdogTimerTimeout").onInterface(I).implementedAs([&in](int32_t ms) { in.SetWatchdogTimerTimeout(ms); });
  o.registerMethod("GetJoyRange").onInterface(I).withInputParamNames("axis").withOutputParamNames("min", "max")
      .implementedAs([&in](int32_t axis) {
        int32_t min = 0, max = 0;
        check(in.GetJoyRange(axis, min, max), kBadAxis);
        return std::make_tuple(min, max);
      });
  // Beyond the type library.
  o.registerMethod("StartPollTimer").onInterface(I).implementedAs([&in](uint32_t periodMs) { in.StartPollTimer(periodMs); });
  o.registerMethod("_GetDriverInfo").onInterface(I).withOutputParamNames("file", "bound").implementedAs([&in] {
    std::string file;
    bool bound = false;
    in.ServiceGetDriverInfo(file, bound);
    return std::make_tuple(file, bound);
  });
  // The game state (STATE_UNDEFINED 0 .. STATE_CONTINUE 4) for service tools and the panel.
  o.registerMethod("_GetGameState").onInterface(I).implementedAs([&in] { return in.gameState(); });
  // LastError as it stands, not cleared: a look from a service tool takes no code from a game.
  o.registerMethod("_PeekLastError").onInterface(I).implementedAs([&in] { return in.ServicePeekLastError(); });
  o.registerMethod("_GetDriverState").onInterface(I).withOutputParamNames("record", "bound").implementedAs([&in] {
    InputState record{};
    bool bound = in.ServiceGetDriverState(record);
    std::vector<int32_t> words(kInputStateWords);
    // The vector's kInputStateWords words must cover sizeof(InputState), as memcpy writes that
    // many bytes whatever the vector's size.
    std::memcpy(words.data(), &record, sizeof record);
    return std::make_tuple(words, bound);
  });
  // Has to come last: the methods registered above become callable on the bus with this call.
  o.finishRegistration();
}

// Members go in reverse order of declaration: the watch first, then the owner name its callback
// reads, then the proxy and the object.
InputAdaptor::~InputAdaptor() = default;

}  // namespace krv::input
