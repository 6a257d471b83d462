// The client side of the input server: a typed proxy for com.korvane.Input, and the rule
// that turns a D-Bus error reply into a C++ exception carrying the code. Used by krvctl
// and the game client libraries; tests and benchmarks use it as a game would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "input/drivers/input_driver.h"
#include "input/input_interface.h"
#include "platform/bus_call_error.h"

namespace sdbus {
class Error;
}  // namespace sdbus

namespace krv::platform {
template <class Error>
class TypedProxy;
class CallInterrupt;
}  // namespace krv::platform

namespace krv::input {

// The code a call carries when the server cannot be reached at all (no bus, the server
// cannot be started, no reply).
inline constexpr int32_t kResultUnreachable = platform::kCallUnreachable;
// The code of a call whose reply did not come within the call's bound (the server is
// hung or too busy); the request was made once and is not repeated.
inline constexpr int32_t kResultTimeout = platform::kCallTimeout;

// A failed call: the server's failure code (kResultFail for a bad axis index), or
// kResultUnreachable, with the bus's error name and text.
class CallError : public platform::BusCallError {
 public:
  using BusCallError::BusCallError;
};

// The code an error reply carries: the hex code our server puts at the start of its
// message, kResultUnreachable for the bus's own errors about a missing or silent
// service, kResultFail for anything else.
int32_t errorCode(const sdbus::Error& error);
// Throws the CallError for an error reply.
[[noreturn]] void throwCallError(const sdbus::Error& error);

// The axis calibration the service operations read and write (raw values).
struct AxisCalibration {
  int32_t min = 0, max = 0, center = 0;
};

struct JoyReading {
  int32_t x = 0, y = 0, z = 0;
  uint32_t pov = 0;
  uint32_t buttons = 0;
};

// The driver's own record as the server last polled it (all zeros without a driver).
struct DriverState {
  bool bound = false;
  InputState record{};
};

class InputClient {
 public:
  // Connects to the bus chosen by KRV_BUS; the server itself is started on first call.
  // Throws CallError (kResultUnreachable) when the bus cannot be reached.
  InputClient();
  ~InputClient();
  InputClient(const InputClient&) = delete;
  InputClient& operator=(const InputClient&) = delete;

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

  // The calls from now on go to the server that answered the last call, and fail with
  // CallError (kResultUnreachable, error name platform::kServerGoneError) without
  // reaching any server once it has gone; then they go to the service name again, where
  // the bus starts a new server. A game's library holds the server it attached to, so a
  // server started in its place is never called as if the game were attached there.
  bool holdServer();
  // Its unique bus name; "" while the calls go to the service name.
  std::string heldServer() const;

  // Makes sure the server runs (starting it by activation) without calling any of its
  // operations: a peer ping, answered by the server's bus library.
  void Ping();

  // Every call throws CallError on an error reply. In the interface's order.
  void Attach(const std::string& appName, int32_t handle, int32_t flags);
  void Detach();
  int32_t GetLastError();
  int32_t GetNumCoins();
  int32_t GetCoinsPerPlay();
  int32_t GetSufficientCredit();
  void DeductPlay();
  int32_t GetCoinMode();
  void SetCoinMode(int32_t mode);
  int32_t GetCoinType();
  int32_t GetMotionEnabled();
  int32_t GetVolumeMode();
  void SetVolumeMode(int32_t mode);
  int32_t GetVolume();
  JoyReading GetJoyInfo();
  void SetJoyRange(int32_t axis, int32_t min, int32_t max);
  void SimulateCoin();
  void SimulateMotionSwitch(int32_t state);
  void SimulateOperatorSwitch();
  void EnableWatchdog();
  void DisableWatchdog();
  void PulseWatchdog();
  std::string ServiceGetAttach(int32_t* handle = nullptr);  // _GetAttach
  int32_t ServiceGetJoyCalibrationMode();
  void ServiceSetJoyCalibrationMode(int32_t mode);
  int32_t ServiceCalibrate(int32_t axis, int32_t ival);  // _Calibrate: the scaled value of ival
  AxisCalibration ServiceGetCalibration(int32_t axis);   // _GetCalibration
  void ServiceSetCalibration(int32_t axis, const AxisCalibration& calibration);  // _SetCalibration
  void ServiceSaveCalibration();                         // _SaveCalibration
  // The two tutorial texts (bmpEnable, bmpDisable).
  void MotionTutorial(std::string& bmpEnable, std::string& bmpDisable);
  void EndPlay();
  void StartPlay();
  void SetOutput(uint32_t bits);
  void SetWatchdogTimerTimeout(int32_t millis);
  void GetJoyRange(int32_t axis, int32_t& min, int32_t& max);
  std::string ServiceGetDriverInfo(bool* bound = nullptr);  // _GetDriverInfo
  int32_t ServiceGetGameState();                            // _GetGameState
  int32_t ServicePeekLastError();                           // _PeekLastError: LastError, not cleared
  // _GetDriverState; a reply that is not exactly the record's 51 integers is refused
  // (CallError with kResultFail).
  DriverState ServiceGetDriverState();

 private:
  std::unique_ptr<platform::TypedProxy<CallError>> proxy_;
};

}  // namespace krv::input
