/*
 * Turns each method call into one D-Bus request through a typed proxy and unpacks the reply into
 * plain C++ values. Floats are widened to double on the way out and narrowed again on the way
 * back, because D-Bus has no single-precision type. Both proxies are given errorCode, so calls to
 * the motion server and to the bus itself classify error replies by the same rule. The proxy for
 * the bus is created on the first ServerOwner call and kept for later ones.
 */
#include "motion/client/motion_client.h"

#include <sdbus-c++/sdbus-c++.h>

#include <tuple>
#include <vector>

#include "platform/bus_call.h"

namespace krv::motion {
namespace {

// Copies the first min(N, from.size()) elements, so a reply of unexpected length cannot write past
// the array. With N = 6 and four elements received, to[4] and to[5] keep their earlier values,
// which are zero for the callers here; elements beyond N are dropped.
template <size_t N, class T>
void copyArray(const std::vector<T>& from, std::array<T, N>& to) {
  for (size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

// A nonzero busFailureCode wins. Zero means the error is not one of the bus's own failures, and
// the code becomes kResultFail, which is negative as an int32_t (-2147467259).
int32_t errorCode(const sdbus::Error& error) {
  if (int32_t bus = platform::busFailureCode(error)) return bus;
  return kResultFail;
}

void throwCallError(const sdbus::Error& error) { platform::throwCallErrorAs<CallError>(error, errorCode(error)); }

MotionClient::MotionClient()
    : proxy_(std::make_unique<platform::TypedProxy<CallError>>(kMotionBusName, kMotionObjectPath, kMotionInterface,
                                                                &errorCode)) {}

MotionClient::~MotionClient() = default;

void MotionClient::setCallTimeout(std::chrono::milliseconds timeout) { proxy_->setCallTimeout(timeout); }
std::chrono::milliseconds MotionClient::callTimeout() const { return proxy_->callTimeout(); }
void MotionClient::setServerStartTimeout(std::chrono::milliseconds timeout) { proxy_->setServerStartTimeout(timeout); }
void MotionClient::setInterrupt(const platform::CallInterrupt* interrupt) { proxy_->setInterrupt(interrupt); }

void MotionClient::Init() { proxy_->callVoid("Init"); }
void MotionClient::Close() { proxy_->callVoid("Close"); }

int32_t MotionClient::GetLastError() { return proxy_->callValue<int32_t>("GetLastError"); }

void MotionClient::Settle() { proxy_->callVoid("Settle"); }

void MotionClient::SetPosition(float x, float y, float z, float roll, float pitch, float yaw) {
  proxy_->callVoid("SetPosition", double(x), double(y), double(z), double(roll), double(pitch), double(yaw));
}

void MotionClient::SetWashout(float posRoll, float posPitch, float posYaw, float rateRoll, float ratePitch,
                              float rateYaw, float accX, float accY, float accZ) {
  proxy_->callVoid("SetWashout", double(posRoll), double(posPitch), double(posYaw), double(rateRoll),
                   double(ratePitch), double(rateYaw), double(accX), double(accY), double(accZ));
}

MotionPose MotionClient::GetPosition() {
  // The reply is read into doubles to match its wire type; std::tie binds by position, so the
  // order must stay x, y, z, roll, pitch, yaw.
  double v[6] = {};
  proxy_->call("GetPosition", std::tie(v[0], v[1], v[2], v[3], v[4], v[5]));
  return MotionPose{float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5])};
}

int32_t MotionClient::LoadEffect(const std::string& fileName) {
  int32_t handle = -1;
  proxy_->call("LoadEffect", std::tie(handle), fileName);
  return handle;
}

void MotionClient::PlayEffect(int32_t handle, float azimuth, float elevation) {
  proxy_->callVoid("PlayEffect", handle, double(azimuth), double(elevation));
}

void MotionClient::StopEffect(int32_t handle) { proxy_->callVoid("StopEffect", handle); }
void MotionClient::ScaleEffects(float scale) { proxy_->callVoid("ScaleEffects", double(scale)); }
void MotionClient::StopAllEffects() { proxy_->callVoid("StopAllEffects"); }

void MotionClient::Attach(const std::string& appName, int32_t handle, int32_t flags) {
  proxy_->callVoid("Attach", appName, handle, flags);
}

void MotionClient::Detach() { proxy_->callVoid("Detach"); }
void MotionClient::StopWashout() { proxy_->callVoid("StopWashout"); }

float MotionClient::GetRange(int32_t dof) {
  double range = 0.0;
  proxy_->call("GetRange", std::tie(range), dof);
  return float(range);
}

int32_t MotionClient::ServicePeekLastError() { return proxy_->callValue<int32_t>("_PeekLastError"); }

std::string MotionClient::ServerOwner() {
  if (!busProxy_)
    busProxy_ = std::make_unique<platform::TypedProxy<CallError>>("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                   "org.freedesktop.DBus", &errorCode);
  std::string owner;
  try {
    // The question goes to the bus daemon, since GetNameOwner only looks a name up, whereas a call
    // to the motion server could start it.
    busProxy_->call("GetNameOwner", std::tie(owner), std::string(kMotionBusName));
  } catch (const CallError& e) {
    // Having no owner is the normal answer while the server is not running, so it becomes an empty
    // string; other failures still reach the caller.
    if (e.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner") return {};
    throw;
  }
  return owner;
}

MotionStatus MotionClient::ServiceGetStatus() {
  MotionStatus s;
  // The fields are listed in the order of the reply's values, not for readability: moving one
  // breaks the match with the server's types or swaps two booleans unnoticed.
  proxy_->call("_GetStatus", std::tie(s.attached, s.appName, s.driverOpen, s.washoutOn, s.driverFile, s.effects, s.effectPlaying));
  return s;
}

MotionCommandState MotionClient::ServiceGetCommand() {
  std::vector<double> command;
  std::vector<int32_t> reach;
  MotionCommandState c;
  // D-Bus arrays carry their own length, so they are received in vectors first and then fitted to
  // the fixed six-element arrays.
  proxy_->call("_GetCommand", std::tie(command, reach, c.sends));
  copyArray(command, c.command);
  copyArray(reach, c.reach);
  return c;
}

MotionFeedback MotionClient::ServiceGetFeedback() {
  std::vector<double> positions;
  MotionFeedback f;
  proxy_->call("_GetFeedback", std::tie(f.result, positions));
  copyArray(positions, f.positions);
  return f;
}

}  // namespace krv::motion
