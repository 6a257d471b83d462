// The motion driver behind the seven exports: configuration, pose to commands, the
// limited motion loop on a periodic timer, settling, and the control thread that
// answers KRV_MOTION_REFRESH, KRV_MOTION_ENABLE and KRV_MOTION_DISABLE. One instance
// per process in a plug-in; tests build their own with a fake output layer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "motion/drivers/motion_config.h"
#include "motion/drivers/motion_driver_api.h"
#include "motion/drivers/motion_loop.h"
#include "motion/drivers/output_layer.h"
#include "motion/drivers/pose_to_commands.h"
#include "platform/clock.h"
#include "platform/cpu_latency.h"
#include "platform/events.h"
#include "platform/periodic_timer.h"
#include "platform/realtime_lock.h"

namespace krv::motion {

inline constexpr int32_t kMotionOk = 0;
inline constexpr int32_t kDeviceOpenError = KM_ERROR_DEVICE_OPEN;
inline constexpr int32_t kDeviceCloseError = KM_ERROR_DEVICE_CLOSE;
inline constexpr int32_t kDeviceUpdateError = KM_ERROR_DEVICE_UPDATE;

// What distinguishes the two plug-ins.
struct DriverVariant {
  const char* name = "mdi_none";
  bool nullDriver = true;  // mdi_none: kind 5 also takes the kind-3 pose negation
  std::function<std::unique_ptr<OutputLayer>()> makeOutput;
};

struct DriverEnvironment {
  platform::Clock* clock = nullptr;            // the loop's timer; the system clock when null
  std::function<void(uint32_t ms)> sleepMs;    // settling without a loop; a real sleep when empty
  // Held at 0 while the platform is enabled and moving; the system's request when null.
  std::shared_ptr<platform::CpuLatencyRequest> cpuLatency;
};

class MotionDriver {
 public:
  MotionDriver(DriverVariant variant, DriverEnvironment environment = {});
  ~MotionDriver();  // closes an open driver
  MotionDriver(const MotionDriver&) = delete;
  MotionDriver& operator=(const MotionDriver&) = delete;

  int32_t initMotion(int32_t periodMs);
  int32_t closeMotion();
  int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]);
  int32_t updateActuators(const double command[6]);
  int32_t settleMotion();
  int32_t feedbackActuators(double out[6]);
  double getMotionRange(int32_t dof);

  // The control thread's answers to its signals (also callable directly).
  void refreshMotion();
  void enableMotion();
  void disableMotion();

  // Diagnostics and tests.
  bool isOpen() const;
  bool isEnabled() const;
  uint32_t loopPeriodMs() const;  // 0 without a loop
  bool loopTimerRunning() const;
  LoopState loopState() const;
  MotionConfig config() const;
  // Number of control signals handled so far; waits until at least `count` (true) or
  // the timeout passes (false).
  bool waitForControlSignals(uint64_t count, uint32_t timeoutMs) const;
  uint64_t controlSignalsHandled() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  int32_t closeLocked(Lock& api);
  int32_t updateActuatorsLocked(const double command[6]);
  // Accepts commands (clamped) and hands them to the loop or the output. 0 or -1004.
  int32_t acceptCommands(const std::array<double, kActuators>& command);
  void settleLocked();
  // Accepts newAccepted (when given) and submits the targets under the loop lock; starts the timer
  // when it is not running. False when the timer cannot start.
  bool submitToLoop(const Commands* newAccepted, bool settle);
  void loopTick();
  void waitForRest(uint32_t timeoutMs);
  void stopTimer();
  // Holds or releases the CPU latency request; the loop lock is held.
  void wantLowLatency(bool want);
  bool openSignals();
  void releaseSignals();
  void stopControlThread(Lock& api);
  void controlThreadMain();
  int writeOutput(const Commands& values);

  const DriverVariant variant_;
  platform::Clock& clock_;
  std::function<void(uint32_t)> sleepMs_;

  // Serialises the operations above (callers and the control thread).
  mutable std::mutex apiMutex_;
  bool open_ = false;
  bool closing_ = false;
  bool configured_ = false;
  bool enabled_ = false;
  bool translation_ = false;
  uint32_t period_ = 0;
  bool invalidReported_ = false;
  std::array<double, kActuators> requested_{};
  std::unique_ptr<OutputLayer> output_;

  // The loop lock: loop state, accepted commands, configuration, timer, rest signal. The
  // loop's real-time tick takes it, so it inherits priority: a caller holding it is never
  // left behind busier threads while the tick waits.
  mutable platform::RealtimeMutex loopMutex_;
  MotionConfig config_;
  bool hasLoop_ = false;
  LoopState loop_;
  Commands accepted_{};
  Commands previous_{};
  std::unique_ptr<platform::PeriodicTimer> timer_;
  bool resting_ = true;  // the rest signal (manual reset)
  platform::RealtimeCondition restChanged_;
  bool priorityReported_ = false;
  // The CPUs' wake-up latency would make the loop's ticks late: while the platform is
  // enabled and moving, the request is held at 0; at rest, when disabled and at close it
  // is released. A request that cannot be held is asked again only when the platform
  // next starts to move.
  std::shared_ptr<platform::CpuLatencyRequest> latency_;
  bool latencyWanted_ = false;

  // Output calls come from the loop's thread and the callers; one at a time.
  platform::RealtimeMutex outputMutex_;
  CalibrationRecord calibration_;

  // Control thread and its signals.
  std::unique_ptr<platform::NamedEvent> stopEvent_, refreshEvent_, enableEvent_, disableEvent_;
  std::thread controlThread_;
  mutable std::mutex controlMutex_;
  mutable std::condition_variable controlChanged_;
  bool controlRunning_ = false;
  uint64_t signalsHandled_ = 0;
};

}  // namespace krv::motion
