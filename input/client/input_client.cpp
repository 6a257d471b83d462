/*
 * Puts each operation of the input server's D-Bus interface behind a typed method that blocks
 * until the reply or a failure. The methods keep no state of their own: arguments and references
 * to the results go through the one proxy_, which also holds the time-outs, the interrupt and the
 * held server, so a setting made on it applies to later calls of whichever method. Error replies
 * become CallError, with the number worked out by errorCode. ServiceGetDriverState is the one
 * method that also checks the shape of its reply before using it.
 */
#include "input/client/input_client.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/bus_call.h"

namespace krv::input {

// The bus's own failures are sorted out first, so a missing server or a time-out is never read as
// a server code.
int32_t errorCode(const sdbus::Error& error) {
  if (int32_t bus = platform::busFailureCode(error)) return bus;
  // Text is searched for a code only under the server's own error name; a message under another
  // name gives kResultFail even if it starts with hex digits.
  if (error.getName() != kFailureErrorName) return kResultFail;
  const std::string& text = error.getMessage();
  char* end = nullptr;
  unsigned long code = std::strtoul(text.c_str(), &end, 16);
  // Parsing stops at the first character that is not a hex digit, so "80070057 bad axis" gives
  // 0x80070057, which the casts turn into -2147024809 with the same bits. No digits at all leave
  // end at the start of the text, and a number wider than 32 bits is not cut down; both fall
  // through to kResultFail.
  if (end != text.c_str() && code <= 0xFFFFFFFFul) return static_cast<int32_t>(static_cast<uint32_t>(code));
  return kResultFail;
}

void throwCallError(const sdbus::Error& error) { platform::throwCallErrorAs<CallError>(error, errorCode(error)); }

// The proxy gets errorCode as its rule for numbering errors, the same function throwCallError
// uses, so both give one code for the same reply.
InputClient::InputClient()
    : proxy_(std::make_unique<platform::TypedProxy<CallError>>(kInputBusName, kInputObjectPath, kInputInterface,
                                                                &errorCode)) {}

// Defined here because the header only forward-declares TypedProxy, and unique_ptr needs the
// complete type to delete it.
InputClient::~InputClient() = default;

void InputClient::setCallTimeout(std::chrono::milliseconds timeout) { proxy_->setCallTimeout(timeout); }
std::chrono::milliseconds InputClient::callTimeout() const { return proxy_->callTimeout(); }
void InputClient::setServerStartTimeout(std::chrono::milliseconds timeout) { proxy_->setServerStartTimeout(timeout); }
void InputClient::setInterrupt(const platform::CallInterrupt* interrupt) { proxy_->setInterrupt(interrupt); }
bool InputClient::holdServer() { return proxy_->holdServer(); }
std::string InputClient::heldServer() const { return proxy_->heldServer(); }

// Goes to the standard peer interface instead of kInputInterface; the empty tuple means no results
// are expected.
void InputClient::Ping() { proxy_->callOn("org.freedesktop.DBus.Peer", "Ping", std::tuple<>()); }

void InputClient::Attach(const std::string& appName, int32_t handle, int32_t flags) {
  proxy_->callVoid("Attach", appName, handle, flags);
}
void InputClient::Detach() { proxy_->callVoid("Detach"); }
int32_t InputClient::GetLastError() { return proxy_->callValue<int32_t>("GetLastError"); }
int32_t InputClient::GetNumCoins() { return proxy_->callValue<int32_t>("GetNumCoins"); }
int32_t InputClient::GetCoinsPerPlay() { return proxy_->callValue<int32_t>("GetCoinsPerPlay"); }
int32_t InputClient::GetSufficientCredit() { return proxy_->callValue<int32_t>("GetSufficientCredit"); }
void InputClient::DeductPlay() { proxy_->callVoid("DeductPlay"); }
int32_t InputClient::GetCoinMode() { return proxy_->callValue<int32_t>("GetCoinMode"); }
void InputClient::SetCoinMode(int32_t mode) { proxy_->callVoid("SetCoinMode", mode); }
int32_t InputClient::GetCoinType() { return proxy_->callValue<int32_t>("GetCoinType"); }
int32_t InputClient::GetMotionEnabled() { return proxy_->callValue<int32_t>("GetMotionEnabled"); }
int32_t InputClient::GetVolumeMode() { return proxy_->callValue<int32_t>("GetVolumeMode"); }
void InputClient::SetVolumeMode(int32_t mode) { proxy_->callVoid("SetVolumeMode", mode); }
int32_t InputClient::GetVolume() { return proxy_->callValue<int32_t>("GetVolume"); }

JoyReading InputClient::GetJoyInfo() {
  JoyReading r;
  // The order of the tie is the order of the values in the reply. Swapping two fields of the same
  // type would still compile and silently mix up the axes.
  proxy_->call("GetJoyInfo", std::tie(r.x, r.y, r.z, r.pov, r.buttons));
  return r;
}

void InputClient::SetJoyRange(int32_t axis, int32_t min, int32_t max) { proxy_->callVoid("SetJoyRange", axis, min, max); }
void InputClient::SimulateCoin() { proxy_->callVoid("SimulateCoin"); }
void InputClient::SimulateMotionSwitch(int32_t state) { proxy_->callVoid("SimulateMotionSwitch", state); }
void InputClient::SimulateOperatorSwitch() { proxy_->callVoid("SimulateOperatorSwitch"); }
void InputClient::EnableWatchdog() { proxy_->callVoid("EnableWatchdog"); }
void InputClient::DisableWatchdog() { proxy_->callVoid("DisableWatchdog"); }
void InputClient::PulseWatchdog() { proxy_->callVoid("PulseWatchdog"); }

std::string InputClient::ServiceGetAttach(int32_t* handle) {
  std::string app;
  int32_t h = 0;
  proxy_->call("_GetAttach", std::tie(app, h));
  // Written only after the call has succeeded, so a CallError leaves the caller's handle as it
  // was; null means the caller does not want it.
  if (handle) *handle = h;
  return app;
}

// The calibration mode pair has its underscore after Get and Set on the bus, unlike the other
// service operations, which start with it.
int32_t InputClient::ServiceGetJoyCalibrationMode() { return proxy_->callValue<int32_t>("Get_JoyCalibrationMode"); }
void InputClient::ServiceSetJoyCalibrationMode(int32_t mode) { proxy_->callVoid("Set_JoyCalibrationMode", mode); }
int32_t InputClient::ServiceCalibrate(int32_t axis, int32_t ival) {
  int32_t v = 0;
  // Results come first, as a tie, and the arguments follow; a single result is tied in the same
  // way.
  proxy_->call("_Calibrate", std::tie(v), axis, ival);
  return v;
}

AxisCalibration InputClient::ServiceGetCalibration(int32_t axis) {
  AxisCalibration c;
  proxy_->call("_GetCalibration", std::tie(c.min, c.max, c.center), axis);
  return c;
}

void InputClient::ServiceSetCalibration(int32_t axis, const AxisCalibration& c) {
  // Sent as min, max, center, the order in which ServiceGetCalibration reads them back.
  proxy_->callVoid("_SetCalibration", axis, c.min, c.max, c.center);
}

void InputClient::ServiceSaveCalibration() { proxy_->callVoid("_SaveCalibration"); }

void InputClient::MotionTutorial(std::string& bmpEnable, std::string& bmpDisable) {
  // The reply is read straight into the caller's strings, with no local copies in between.
  proxy_->call("MotionTutorial", std::tie(bmpEnable, bmpDisable));
}

void InputClient::EndPlay() { proxy_->callVoid("EndPlay"); }
void InputClient::StartPlay() { proxy_->callVoid("StartPlay"); }
void InputClient::SetOutput(uint32_t bits) { proxy_->callVoid("SetOutput", bits); }
void InputClient::SetWatchdogTimerTimeout(int32_t millis) { proxy_->callVoid("SetWatchdogTimerTimeout", millis); }

void InputClient::GetJoyRange(int32_t axis, int32_t& min, int32_t& max) {
  proxy_->call("GetJoyRange", std::tie(min, max), axis);
}

std::string InputClient::ServiceGetDriverInfo(bool* bound) {
  std::string file;
  bool b = false;
  proxy_->call("_GetDriverInfo", std::tie(file, b));
  if (bound) *bound = b;
  return file;
}

int32_t InputClient::ServicePeekLastError() { return proxy_->callValue<int32_t>("_PeekLastError"); }

int32_t InputClient::ServiceGetGameState() {
  int32_t state = 0;
  proxy_->call("_GetGameState", std::tie(state));
  return state;
}

DriverState InputClient::ServiceGetDriverState() {
  std::vector<int32_t> words;
  DriverState state;
  proxy_->call("_GetDriverState", std::tie(words, state.bound));
  // Must come before the copy: memcpy takes sizeof state.record bytes whatever the vector holds,
  // so a reply of 50 integers would be read past its end. The error name is empty because the bus
  // reported no error; the call itself succeeded.
  if (words.size() != static_cast<size_t>(kInputStateWords))
    throw CallError(kResultFail, "", "the driver record has " + std::to_string(words.size()) + " integers, not " +
                                         std::to_string(kInputStateWords));
  std::memcpy(&state.record, words.data(), sizeof state.record);
  return state;
}

}  // namespace krv::input
