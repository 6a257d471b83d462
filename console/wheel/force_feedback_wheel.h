// The force-feedback steering wheel of a driving cabinet, owned by the console program
// between games: a spring holds it centred, a short shake tells the operator the
// cabinet was reset, and the input diagnostics page reads its steering position.
//
// Not running -> startWheel -> running -> stopWheel -> not running. One thread: the
// shell's main thread makes every call here; the shake's forces reach the device in
// wheelFrame, which picks the pattern's step from the time since the shake began.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "console/wheel/wheel_device.h"
#include "platform/clock.h"

namespace krv::console {

struct shakeStep {
  int32_t force;
  uint32_t ms;
};
// After a reset the wheel pulls one way, harder, then the other way, harder.
inline constexpr std::array<shakeStep, 4> kShakePattern{{{2000, 1500}, {4000, 1000}, {-2000, 1500}, {-4000, 1000}}};

inline constexpr int kWheelOpenAttempts = 3;
inline constexpr uint32_t kWheelRetryMs = 3000;
// The range the shell starts the wheel with.
inline constexpr int32_t kWheelMinimum = 0;
inline constexpr int32_t kWheelMaximum = 255;

class forceFeedbackWheel {
 public:
  // `makeDevice` gives a fresh device for each opening attempt; the shake runs on
  // `clock`; `sleepMs` is the pause between attempts (a real sleep when empty).
  forceFeedbackWheel(wheelDeviceFactory makeDevice, platform::Clock& clock = platform::systemClock(),
                     std::function<void(uint32_t)> sleepMs = {});
  ~forceFeedbackWheel();  // stops a running wheel
  forceFeedbackWheel(const forceFeedbackWheel&) = delete;
  forceFeedbackWheel& operator=(const forceFeedbackWheel&) = delete;

  // Opens the first force-feedback game controller (at most three attempts when its own
  // centring cannot be switched off), sets the X range, creates both effects and takes
  // the device. False, with a debug line, when anything fails.
  bool startWheel(int32_t minimum = kWheelMinimum, int32_t maximum = kWheelMaximum);
  // Without a reset the spring starts; after a reset the shake, from the first frame
  // update on (the shell may wait a while between start-up and its first frame, and
  // the shake's forces reach the wheel only through the frame updates).
  void wheelAfterStart(bool afterReset);
  // Every frame: starts a shake that is due; applies the force of the step now due;
  // after its final 0, ends the shake and hands the wheel back to the spring.
  void wheelFrame();
  // The X axis in the started range; 0 when not running or when it cannot be read.
  int32_t wheelPosition();
  // Ends a shake at once, then releases the effects and the device.
  void stopWheel();

  bool running() const { return running_; }
  int32_t minimum() const { return minimum_; }
  int32_t maximum() const { return maximum_; }
  bool shaking() const { return shakeDue_ || shaking_; }

 private:
  std::unique_ptr<wheelDevice> openDevice();

  wheelDeviceFactory makeDevice_;
  platform::Clock& clock_;
  std::function<void(uint32_t)> sleepMs_;
  std::unique_ptr<wheelDevice> device_;
  bool running_ = false;
  bool springStarted_ = false;
  bool shakeDue_ = false;
  int32_t minimum_ = kWheelMinimum;
  int32_t maximum_ = kWheelMaximum;

  // The shake in progress: when its first frame came and which step the device has.
  static constexpr size_t kNoStep = ~size_t(0);
  bool shaking_ = false;
  int64_t shakeStartNs_ = 0;
  size_t appliedStep_ = kNoStep;
};

}  // namespace krv::console
