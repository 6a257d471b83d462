// The exports of KrvMotionApi: each checks the connection and its pointer arguments,
// makes one call through the motion proxy and turns the outcome into the C result.
#include "korvane/krv_motion_api.h"

#include "clientapi/call_guard.h"
#include "clientapi/motion/attachment_watch.h"
#include "motion/client/motion_client.h"

namespace {

using krv::clientapi::kCallFailed;
using krv::clientapi::kNotConnected;
using krv::motion::MotionClient;
using Connection = krv::clientapi::Connection<MotionClient, krv::motion::CallError>;

// Process-wide and never destroyed. Unloading the library does not close the connection
// (no Close call); the proxy simply goes with the process.
Connection& connection() {
  static Connection* c = new Connection;
  return *c;
}

template <class F>
int32_t callOk(F&& f) {
  return connection().call([&](MotionClient& c) {
    f(c);
    return 0;
  });
}

// Used under the connection's lock only (inside its calls).
krv::clientapi::AttachmentWatch& attachment() {
  static auto* a = new krv::clientapi::AttachmentWatch;
  return *a;
}

bool motionAttached(MotionClient& c) {
  return attachment().attached([&] { return c.ServiceGetStatus().attached; },
                               krv::clientapi::AttachmentWatch::Clock::now());
}

// A call that should move the platform: made as ever (the server records its own
// result), then failed with KRV_MOTION_E_NOT_ATTACHED while the motion object is not
// attached, so a game never takes a still platform for success.
template <class F>
int32_t motionCall(F&& f) {
  return connection().call([&](MotionClient& c) {
    f(c);
    if (!motionAttached(c))
      throw krv::motion::CallError(KRV_MOTION_E_NOT_ATTACHED, "com.korvane.Motion.NotAttached",
                                   "the motion object is not attached");
    return 0;
  });
}

}  // namespace

extern "C" {

int32_t KrvMotionClose(void) {
  int32_t r = connection().disconnect([](MotionClient& c) { c.Close(); });
  return r == kNotConnected ? 0 : r == 0 ? 1 : r;
}

int32_t KrvMotionDisableTimer(void) { return 0; }
int32_t KrvMotionEnableTimer(int32_t) { return 0; }
int32_t KrvMotionGetInterval(int32_t*) { return 0; }

int32_t KrvMotionGetLastError(void) {
  int32_t r = connection().call([](MotionClient& c) { return c.GetLastError(); });
  // A failed call reads as -1 here; its code is kept all the same.
  return r == kCallFailed ? -1 : r;
}

int32_t KrvMotionGetLimits(float*) { return 0; }

int32_t KrvMotionGetPosition(float* x, float* y, float* z, float* roll, float* pitch, float* yaw) {
  if (!x || !y || !z || !roll || !pitch || !yaw) return kNotConnected;
  return callOk([&](MotionClient& c) {
    krv::motion::MotionPose p = c.GetPosition();
    *x = p.x;
    *y = p.y;
    *z = p.z;
    *roll = p.roll;
    *pitch = p.pitch;
    *yaw = p.yaw;
  });
}

int32_t KrvMotionInit(void) {
  // Init is the first call: it starts the server by activation. When it cannot be made
  // the server cannot be created, and the library stays unconnected.
  bool connected = connection().connect([] {
    auto client = std::make_unique<MotionClient>();
    client->Init();
    attachment().forget();
    return client;
  });
  // Says at once when the motion object is not attached (the result stays 1: connected).
  if (connected && connection().call([](MotionClient& c) { return motionAttached(c) ? 1 : 0; }) == kCallFailed)
    connection().takeLastCallError();  // the calls that follow report the server's state
  return connected ? 1 : 0;
}

int32_t KrvMotionLoadEffect(const char* fileName) {
  if (!fileName) return kNotConnected;
  return connection().call([&](MotionClient& c) { return c.LoadEffect(fileName); });
}

int32_t KrvMotionPlayEffect(int32_t handle, float azimuth, float elevation) {
  return motionCall([&](MotionClient& c) { c.PlayEffect(handle, azimuth, elevation); });
}

int32_t KrvMotionSetInterval(int32_t) { return 0; }

int32_t KrvMotionSetPositionParams(const float position[3], const float orientation[3]) {
  if (!position || !orientation) return kNotConnected;
  return motionCall([&](MotionClient& c) {
    c.SetPosition(position[0], position[1], position[2], orientation[0], orientation[1], orientation[2]);
  });
}

int32_t KrvMotionSetWashoutParams(const float angles[3], const float rates[3], const float accelerations[3]) {
  if (!angles || !rates || !accelerations) return kNotConnected;
  return motionCall([&](MotionClient& c) {
    c.SetWashout(angles[0], angles[1], angles[2], rates[0], rates[1], rates[2], accelerations[0], accelerations[1],
                 accelerations[2]);
  });
}

int32_t KrvMotionSettle(void) { return callOk([](MotionClient& c) { c.Settle(); }); }
int32_t KrvMotionUpdate(void) { return 0; }
int32_t _KrvMotionUpdateActuators(void) { return 0; }

int32_t KrvMotionLastCallError(void) { return connection().takeLastCallError(); }

}  // extern "C"
