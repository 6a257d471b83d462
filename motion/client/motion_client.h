// The client side of the motion server: a typed proxy for com.korvane.Motion, and the
// rule that turns a D-Bus error reply into a C++ exception carrying the code. Used by
// krvctl, the start-up procedure and the game client library; tests and benchmarks use
// it as a game would.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "motion/client/motion_interface.h"
#include "platform/bus_call_error.h"

namespace sdbus {
class Error;
}  // namespace sdbus

namespace krv::platform {
template <class Error>
class TypedProxy;
class CallInterrupt;
}  // namespace krv::platform

namespace krv::motion {

// The code a call carries when the server cannot be reached at all (no bus, the server
// cannot be started, no reply).
inline constexpr int32_t kResultUnreachable = platform::kCallUnreachable;
// The code of a call whose reply did not come within the call's bound (the server is
// hung or too busy); the request was made once and is not repeated.
inline constexpr int32_t kResultTimeout = platform::kCallTimeout;
// Any other failure of a call (an unexpected error reply).
inline constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);

// A failed call: kResultUnreachable or kResultFail, with the bus's error name and text.
class CallError : public platform::BusCallError {
 public:
  using BusCallError::BusCallError;
};

// The code an error reply carries: kResultUnreachable for the bus's own errors about a
// missing or silent service, kResultFail for anything else.
int32_t errorCode(const sdbus::Error& error);
[[noreturn]] void throwCallError(const sdbus::Error& error);

// A pose: position (m) and orientation (rad).
struct MotionPose {
  float x = 0, y = 0, z = 0, roll = 0, pitch = 0, yaw = 0;
};

// What the server holds now (service call _GetStatus).
struct MotionStatus {
  bool attached = false;   // between Attach and Detach
  std::string appName;     // given to the last Attach
  bool driverOpen = false;
  bool washoutOn = false;
  std::string driverFile;  // the bound driver library, empty when none
  int32_t effects = 0;     // loaded effects
  bool effectPlaying = false;
};

// The last combined command as the driver left it, with its reach flags (_GetCommand).
struct MotionCommandState {
  std::array<double, 6> command{};  // x, y, z, roll, pitch, yaw
  std::array<int32_t, 6> reach{};
  uint32_t sends = 0;               // updateMotion calls so far
};

// The driver's actuator positions (_GetFeedback): result is the actuator count (3 or 6)
// or a negative driver code (-1001 when no driver is open).
struct MotionFeedback {
  int32_t result = 0;
  std::array<double, 6> positions{};
};

class MotionClient {
 public:
  // Connects to the bus chosen by KRV_BUS; the server itself is started on first call.
  // Throws CallError (kResultUnreachable) when the bus cannot be reached.
  MotionClient();
  ~MotionClient();
  MotionClient(const MotionClient&) = delete;
  MotionClient& operator=(const MotionClient&) = delete;

  // How long each call waits for its reply: KRV_CALL_TIMEOUT_MS, else 2000 ms (the first
  // call, which may start the server, waits up to 10 s). A call that gets no reply in
  // time throws CallError with kResultTimeout; a signal during the wait never fails it.
  void setCallTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds callTimeout() const;
  // A watcher that never starts the server sets 0: its first call has the call bound
  // too, instead of waiting up to 10 s for a server start.
  void setServerStartTimeout(std::chrono::milliseconds timeout);
  // Its interrupt() ends this client's calls at once (platform::CallInterrupt); it must
  // outlive the client.
  void setInterrupt(const platform::CallInterrupt* interrupt);

  // Every call throws CallError on an error reply. In the interface's order.
  void Init();
  void Close();
  int32_t GetLastError();  // LastError: reads and clears
  void Settle();
  void SetPosition(float x, float y, float z, float roll, float pitch, float yaw);
  void SetWashout(float posRoll, float posPitch, float posYaw, float rateRoll, float ratePitch, float rateYaw,
                  float accX, float accY, float accZ);
  MotionPose GetPosition();
  int32_t LoadEffect(const std::string& fileName);  // the handle, -1 for invalid data
  void PlayEffect(int32_t handle, float azimuth, float elevation);
  void StopEffect(int32_t handle);
  void ScaleEffects(float scale);
  void StopAllEffects();
  void Attach(const std::string& appName, int32_t handle, int32_t flags);
  void Detach();
  void StopWashout();
  float GetRange(int32_t dof);

  // The bus's unique name of the running motion server, "" when none runs (asks the bus,
  // never starts the server). A new name means the server was started again.
  std::string ServerOwner();

  // Service calls for tools.
  MotionStatus ServiceGetStatus();         // _GetStatus
  int32_t ServicePeekLastError();          // _PeekLastError: LastError, not cleared
  MotionCommandState ServiceGetCommand();  // _GetCommand
  MotionFeedback ServiceGetFeedback();     // _GetFeedback

 private:
  std::unique_ptr<platform::TypedProxy<CallError>> proxy_;
  std::unique_ptr<platform::TypedProxy<CallError>> busProxy_;  // the bus itself, for ServerOwner (made when first asked)
};

}  // namespace krv::motion
