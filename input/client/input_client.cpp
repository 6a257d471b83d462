#include "input/client/input_client.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/bus.h"

namespace krv::input {
namespace {

constexpr const char* kUnreachableErrors[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Spawn.ChildExited",
    "org.freedesktop.DBus.Error.Spawn.ExecFailed", "org.freedesktop.DBus.Error.Spawn.Failed",
    "org.freedesktop.DBus.Error.TimedOut",       "org.freedesktop.DBus.Error.Disconnected",
    "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.NoServer",
};

}  // namespace

CallError::CallError(int32_t code, std::string name, const std::string& message)
    : std::runtime_error(message), code_(code), name_(std::move(name)) {}

int32_t errorCode(const sdbus::Error& error) {
  const std::string& name = error.getName();
  if (name == platform::kCallTimedOutError) return kResultTimeout;
  if (name == kFailureErrorName) {
    const std::string& text = error.getMessage();
    char* end = nullptr;
    unsigned long code = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() && code <= 0xFFFFFFFFul) return static_cast<int32_t>(static_cast<uint32_t>(code));
    return kResultFail;
  }
  for (const char* n : kUnreachableErrors)
    if (name == n || name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) return kResultUnreachable;
  return kResultFail;
}

void throwCallError(const sdbus::Error& error) {
  throw CallError(errorCode(error), error.getName(), error.getMessage().empty() ? error.getName() : error.getMessage());
}

InputClient::InputClient() {
  std::string reason;
  std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(&reason);
  if (!connection) throw CallError(kResultUnreachable, "", "the bus cannot be reached: " + reason);
  try {
    proxy_ = std::make_unique<platform::BusProxy>(std::move(connection), kInputBusName, kInputObjectPath);
  } catch (const sdbus::Error& e) {
    throwCallError(e);
  }
}

InputClient::~InputClient() = default;

void InputClient::setCallTimeout(std::chrono::milliseconds timeout) { proxy_->setCallTimeout(timeout); }
std::chrono::milliseconds InputClient::callTimeout() const { return proxy_->callTimeout(); }

namespace {

template <class... Out, class... In>
void call(platform::BusProxy& proxy, const char* method, std::tuple<Out&...> out, const In&... in) {
  try {
    auto m = proxy.createMethodCall(kInputInterface, method);
    if constexpr (sizeof...(In) > 0) (m << ... << in);
    auto reply = proxy.call(m);
    std::apply([&](auto&... o) { ((reply >> o), ...); }, out);
  } catch (const sdbus::Error& e) {
    throwCallError(e);
  }
}

template <class... In>
void callVoid(platform::BusProxy& proxy, const char* method, const In&... in) {
  call(proxy, method, std::tuple<>(), in...);
}

int32_t callInt(platform::BusProxy& proxy, const char* method) {
  int32_t v = 0;
  call(proxy, method, std::tie(v));
  return v;
}

}  // namespace

void InputClient::Ping() {
  try {
    auto m = proxy_->createMethodCall("org.freedesktop.DBus.Peer", "Ping");
    proxy_->call(m);
  } catch (const sdbus::Error& e) {
    throwCallError(e);
  }
}

void InputClient::Attach(const std::string& appName, int32_t handle, int32_t flags) {
  callVoid(*proxy_, "Attach", appName, handle, flags);
}
void InputClient::Detach() { callVoid(*proxy_, "Detach"); }
int32_t InputClient::GetLastError() { return callInt(*proxy_, "GetLastError"); }
int32_t InputClient::GetNumCoins() { return callInt(*proxy_, "GetNumCoins"); }
int32_t InputClient::GetCoinsPerPlay() { return callInt(*proxy_, "GetCoinsPerPlay"); }
int32_t InputClient::GetSufficientCredit() { return callInt(*proxy_, "GetSufficientCredit"); }
void InputClient::DeductPlay() { callVoid(*proxy_, "DeductPlay"); }
int32_t InputClient::GetCoinMode() { return callInt(*proxy_, "GetCoinMode"); }
void InputClient::SetCoinMode(int32_t mode) { callVoid(*proxy_, "SetCoinMode", mode); }
int32_t InputClient::GetCoinType() { return callInt(*proxy_, "GetCoinType"); }
int32_t InputClient::GetMotionEnabled() { return callInt(*proxy_, "GetMotionEnabled"); }
int32_t InputClient::GetVolumeMode() { return callInt(*proxy_, "GetVolumeMode"); }
void InputClient::SetVolumeMode(int32_t mode) { callVoid(*proxy_, "SetVolumeMode", mode); }
int32_t InputClient::GetVolume() { return callInt(*proxy_, "GetVolume"); }

JoyReading InputClient::GetJoyInfo() {
  JoyReading r;
  call(*proxy_, "GetJoyInfo", std::tie(r.x, r.y, r.z, r.pov, r.buttons));
  return r;
}

void InputClient::SetJoyRange(int32_t axis, int32_t min, int32_t max) { callVoid(*proxy_, "SetJoyRange", axis, min, max); }
void InputClient::SimulateCoin() { callVoid(*proxy_, "SimulateCoin"); }
void InputClient::SimulateMotionSwitch(int32_t state) { callVoid(*proxy_, "SimulateMotionSwitch", state); }
void InputClient::SimulateOperatorSwitch() { callVoid(*proxy_, "SimulateOperatorSwitch"); }
void InputClient::EnableWatchdog() { callVoid(*proxy_, "EnableWatchdog"); }
void InputClient::DisableWatchdog() { callVoid(*proxy_, "DisableWatchdog"); }
void InputClient::PulseWatchdog() { callVoid(*proxy_, "PulseWatchdog"); }

std::string InputClient::ServiceGetAttach(int32_t* handle) {
  std::string app;
  int32_t h = 0;
  call(*proxy_, "_GetAttach", std::tie(app, h));
  if (handle) *handle = h;
  return app;
}

int32_t InputClient::ServiceGetJoyCalibrationMode() { return callInt(*proxy_, "Get_JoyCalibrationMode"); }
void InputClient::ServiceSetJoyCalibrationMode(int32_t mode) { callVoid(*proxy_, "Set_JoyCalibrationMode", mode); }
int32_t InputClient::ServiceCalibrate(int32_t axis, int32_t ival) {
  int32_t v = 0;
  call(*proxy_, "_Calibrate", std::tie(v), axis, ival);
  return v;
}

AxisCalibration InputClient::ServiceGetCalibration(int32_t axis) {
  AxisCalibration c;
  call(*proxy_, "_GetCalibration", std::tie(c.min, c.max, c.center), axis);
  return c;
}

void InputClient::ServiceSetCalibration(int32_t axis, const AxisCalibration& c) {
  callVoid(*proxy_, "_SetCalibration", axis, c.min, c.max, c.center);
}

void InputClient::ServiceSaveCalibration() { callVoid(*proxy_, "_SaveCalibration"); }

void InputClient::MotionTutorial(std::string& bmpEnable, std::string& bmpDisable) {
  call(*proxy_, "MotionTutorial", std::tie(bmpEnable, bmpDisable));
}

void InputClient::EndPlay() { callVoid(*proxy_, "EndPlay"); }
void InputClient::StartPlay() { callVoid(*proxy_, "StartPlay"); }
void InputClient::SetOutput(uint32_t bits) { callVoid(*proxy_, "SetOutput", bits); }
void InputClient::SetWatchdogTimerTimeout(int32_t millis) { callVoid(*proxy_, "SetWatchdogTimerTimeout", millis); }

void InputClient::GetJoyRange(int32_t axis, int32_t& min, int32_t& max) {
  call(*proxy_, "GetJoyRange", std::tie(min, max), axis);
}

std::string InputClient::ServiceGetDriverInfo(bool* bound) {
  std::string file;
  bool b = false;
  call(*proxy_, "_GetDriverInfo", std::tie(file, b));
  if (bound) *bound = b;
  return file;
}

int32_t InputClient::ServicePeekLastError() { return callInt(*proxy_, "_PeekLastError"); }

int32_t InputClient::ServiceGetGameState() {
  int32_t state = 0;
  call(*proxy_, "_GetGameState", std::tie(state));
  return state;
}

DriverState InputClient::ServiceGetDriverState() {
  std::vector<int32_t> words;
  DriverState state;
  call(*proxy_, "_GetDriverState", std::tie(words, state.bound));
  if (words.size() != static_cast<size_t>(kInputStateWords))
    throw CallError(kResultFail, "", "the driver record has " + std::to_string(words.size()) + " integers, not " +
                                         std::to_string(kInputStateWords));
  std::memcpy(&state.record, words.data(), sizeof state.record);
  return state;
}

}  // namespace krv::input
