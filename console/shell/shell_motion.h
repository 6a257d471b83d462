// The motion driver as the shell runs it: bound (MotionDrv; only without the setting
// "motionDrv.dll" from the library search) and opened with a 10 ms loop once the console window is set up,
// closed and released at the end. A missing driver makes initMotion answer -1001 and
// the shell carries on. While another process still drives the platform (the motion
// server settling it after a game) the console runs without it, and poll() opens the
// driver as soon as that process has released it.
#pragma once

#include <cstdint>
#include <memory>

namespace krv::motion {
class MotionDriverBinding;
}

namespace krv::console {

inline constexpr int32_t kShellMotionPeriodMs = 10;

class shellMotion {
 public:
  shellMotion();
  ~shellMotion();
  shellMotion(const shellMotion&) = delete;
  shellMotion& operator=(const shellMotion&) = delete;

  // Binds the driver and calls initMotion(10); returns its result.
  int32_t start();
  // Called every frame: opens the driver once the platform is free. True while waiting.
  bool poll();
  bool waitingForPlatform() const;
  // closeMotion, then releases the library. Nothing when not started.
  void stop();
  // The binding the motion pages use; null when the build has none.
  motion::MotionDriverBinding* binding();

 private:
  std::unique_ptr<motion::MotionDriverBinding> binding_;
  bool started_ = false;
};

}  // namespace krv::console
