#include "motion/client/motion_client.h"

#include <sdbus-c++/sdbus-c++.h>

#include <tuple>
#include <vector>

#include "platform/bus.h"

namespace krv::motion {
namespace {

constexpr const char* kUnreachableErrors[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.TimedOut",
    "org.freedesktop.DBus.Error.Disconnected",   "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.NoServer",
};

template <class... Out, class... In>
void call(platform::BusProxy& proxy, const char* method, std::tuple<Out&...> out, const In&... in) {
  try {
    auto m = proxy.createMethodCall(kMotionInterface, method);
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

template <size_t N, class T>
void copyArray(const std::vector<T>& from, std::array<T, N>& to) {
  for (size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

CallError::CallError(int32_t code, std::string name, const std::string& message)
    : std::runtime_error(message), code_(code), name_(std::move(name)) {}

int32_t errorCode(const sdbus::Error& error) {
  const std::string& name = error.getName();
  if (name == platform::kCallTimedOutError) return kResultTimeout;
  if (name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) return kResultUnreachable;
  for (const char* n : kUnreachableErrors)
    if (name == n) return kResultUnreachable;
  return kResultFail;
}

void throwCallError(const sdbus::Error& error) {
  throw CallError(errorCode(error), error.getName(), error.getMessage().empty() ? error.getName() : error.getMessage());
}

MotionClient::MotionClient() {
  std::string reason;
  std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(&reason);
  if (!connection) throw CallError(kResultUnreachable, "", "the bus cannot be reached: " + reason);
  try {
    proxy_ = std::make_unique<platform::BusProxy>(std::move(connection), kMotionBusName, kMotionObjectPath);
  } catch (const sdbus::Error& e) {
    throwCallError(e);
  }
}

MotionClient::~MotionClient() = default;

void MotionClient::setCallTimeout(std::chrono::milliseconds timeout) { proxy_->setCallTimeout(timeout); }
std::chrono::milliseconds MotionClient::callTimeout() const { return proxy_->callTimeout(); }

void MotionClient::Init() { callVoid(*proxy_, "Init"); }
void MotionClient::Close() { callVoid(*proxy_, "Close"); }

int32_t MotionClient::GetLastError() {
  int32_t v = 0;
  call(*proxy_, "GetLastError", std::tie(v));
  return v;
}

void MotionClient::Settle() { callVoid(*proxy_, "Settle"); }

void MotionClient::SetPosition(float x, float y, float z, float roll, float pitch, float yaw) {
  callVoid(*proxy_, "SetPosition", double(x), double(y), double(z), double(roll), double(pitch), double(yaw));
}

void MotionClient::SetWashout(float posRoll, float posPitch, float posYaw, float rateRoll, float ratePitch,
                              float rateYaw, float accX, float accY, float accZ) {
  callVoid(*proxy_, "SetWashout", double(posRoll), double(posPitch), double(posYaw), double(rateRoll),
           double(ratePitch), double(rateYaw), double(accX), double(accY), double(accZ));
}

MotionPose MotionClient::GetPosition() {
  double v[6] = {};
  call(*proxy_, "GetPosition", std::tie(v[0], v[1], v[2], v[3], v[4], v[5]));
  return MotionPose{float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5])};
}

int32_t MotionClient::LoadEffect(const std::string& fileName) {
  int32_t handle = -1;
  call(*proxy_, "LoadEffect", std::tie(handle), fileName);
  return handle;
}

void MotionClient::PlayEffect(int32_t handle, float azimuth, float elevation) {
  callVoid(*proxy_, "PlayEffect", handle, double(azimuth), double(elevation));
}

void MotionClient::StopEffect(int32_t handle) { callVoid(*proxy_, "StopEffect", handle); }
void MotionClient::ScaleEffects(float scale) { callVoid(*proxy_, "ScaleEffects", double(scale)); }
void MotionClient::StopAllEffects() { callVoid(*proxy_, "StopAllEffects"); }

void MotionClient::Attach(const std::string& appName, int32_t handle, int32_t flags) {
  callVoid(*proxy_, "Attach", appName, handle, flags);
}

void MotionClient::Detach() { callVoid(*proxy_, "Detach"); }
void MotionClient::StopWashout() { callVoid(*proxy_, "StopWashout"); }

float MotionClient::GetRange(int32_t dof) {
  double range = 0.0;
  call(*proxy_, "GetRange", std::tie(range), dof);
  return float(range);
}

int32_t MotionClient::ServicePeekLastError() {
  int32_t code = 0;
  call(*proxy_, "_PeekLastError", std::tie(code));
  return code;
}

std::string MotionClient::ServerOwner() {
  try {
    if (!busProxy_) {
      std::string reason;
      std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(&reason);
      if (!connection) throw CallError(kResultUnreachable, "", "the bus cannot be reached: " + reason);
      busProxy_ = std::make_unique<platform::BusProxy>(std::move(connection), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    }
    auto m = busProxy_->createMethodCall("org.freedesktop.DBus", "GetNameOwner");
    m << std::string(kMotionBusName);
    auto reply = busProxy_->call(m);
    std::string owner;
    reply >> owner;
    return owner;
  } catch (const sdbus::Error& e) {
    if (e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner") return {};
    throwCallError(e);
  }
}

MotionStatus MotionClient::ServiceGetStatus() {
  MotionStatus s;
  call(*proxy_, "_GetStatus", std::tie(s.attached, s.appName, s.driverOpen, s.washoutOn, s.driverFile, s.effects, s.effectPlaying));
  return s;
}

MotionCommandState MotionClient::ServiceGetCommand() {
  std::vector<double> command;
  std::vector<int32_t> reach;
  MotionCommandState c;
  call(*proxy_, "_GetCommand", std::tie(command, reach, c.sends));
  copyArray(command, c.command);
  copyArray(reach, c.reach);
  return c;
}

MotionFeedback MotionClient::ServiceGetFeedback() {
  std::vector<double> positions;
  MotionFeedback f;
  call(*proxy_, "_GetFeedback", std::tie(f.result, positions));
  copyArray(positions, f.positions);
  return f;
}

}  // namespace krv::motion
