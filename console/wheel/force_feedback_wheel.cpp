/*
 * Opens the wheel, drives it with spring and shake, and lets it go again. startWheel prepares the
 * device in a local pointer and moves it into device_ once every step has succeeded, so a failed
 * start leaves nothing half open. After a reset, wheelAfterStart just marks a shake as due; the
 * next wheelFrame starts the thread, which publishes forces through force_ and forceChanged_, and
 * later frames pass them to the device. A changed force of 0 is the end signal: the frame that
 * applies it joins the thread and starts the spring.
 */
#include "console/wheel/force_feedback_wheel.h"

#include <chrono>

#include "platform/debug_out.h"

namespace krv::console {

forceFeedbackWheel::forceFeedbackWheel(wheelDeviceFactory makeDevice, platform::Clock& clock,
                                       std::function<void(uint32_t)> sleepMs)
    : makeDevice_(std::move(makeDevice)),
      clock_(clock),
      sleepMs_(sleepMs ? std::move(sleepMs)
                       : [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      stop_(makeStopEvent(clock)) {}

// A std::thread destroyed while still joinable ends the program, so a shake under way has to be
// joined here.
forceFeedbackWheel::~forceFeedbackWheel() { stopWheel(); }

std::unique_ptr<wheelDevice> forceFeedbackWheel::openDevice() {
  for (int attempt = 1; attempt <= kWheelOpenAttempts; ++attempt) {
    std::unique_ptr<wheelDevice> device = makeDevice_ ? makeDevice_() : nullptr;
    if (!device || !device->initialize()) {
      platform::debugOut("ERROR: ffwheel: Initialize\n");
      return nullptr;
    }
    switch (device->findForceFeedbackController()) {
      case wheelSearch::failed: platform::debugOut("ERROR: ffwheel: EnumDevices\n"); return nullptr;
      case wheelSearch::none: platform::debugOut("ffwheel: no force-feedback game controller\n"); return nullptr;
      case wheelSearch::found: break;
    }
    if (!device->setDataFormat()) {
      platform::debugOut("ERROR: ffwheel: SetDataFormat\n");
      return nullptr;
    }
    if (!device->setCooperativeLevel()) {
      platform::debugOut("ERROR: ffwheel: SetCooperativeLevel\n");
      return nullptr;
    }
    if (!device->setAutoCentre(false)) {
      platform::debugOut("ERROR: ffwheel: SetProperty\n");
      // Some wheels refuse this while they are still starting up: try again a little later.
      device.reset();
      // No pause follows the last refusal: three refusals cost two pauses, 6000 ms together.
      if (attempt < kWheelOpenAttempts) sleepMs_(kWheelRetryMs);
      continue;
    }
    const int axes = device->forceFeedbackAxes();
    // A count of -1 logs both this line and the next one, a count of 0 only the next; either ends
    // the opening.
    if (axes < 0) platform::debugOut("ERROR: ffwheel: EnumAxes\n");
    if (axes < 1) {
      platform::debugOut("ERROR: ffwheel: numAxis<1\n");
      return nullptr;
    }
    return device;
  }
  return nullptr;
}

bool forceFeedbackWheel::startWheel(int32_t minimum, int32_t maximum) {
  stopWheel();
  std::unique_ptr<wheelDevice> device = openDevice();
  if (!device) return false;
  if (!device->setAxisRange(minimum, maximum)) {
    platform::debugOut("ERROR: ffwheel: SetProperty (range)\n");
    return false;
  }
  if (!device->createConstantForce() || !device->createSpring(springCondition{})) {
    platform::debugOut("ERROR: ffwheel: CreateEffect\n");
    return false;
  }
  if (!device->acquire()) {
    platform::debugOut("ERROR: ffwheel: Acquire\n");
    return false;
  }
  device_ = std::move(device);
  minimum_ = minimum;
  maximum_ = maximum;
  springStarted_ = false;
  running_ = true;
  return true;
}

void forceFeedbackWheel::wheelAfterStart(bool afterReset) {
  if (!running_) return;
  if (afterReset) {
    shakeDue_ = true;
  } else if (!springStarted_) {
    // If the spring fails to start, the flag stays false and a later call tries again.
    springStarted_ = device_->startSpring();
  }
}

void forceFeedbackWheel::shake() {
  endShake();
  // The first force is in place before the thread exists, so a frame in between cannot
  // mistake the cleared force for the end of the shake.
  {
    std::lock_guard lock(forceMutex_);
    force_ = kShakePattern[0].force;
    forceChanged_ = true;
  }
  // Each step ends at a fixed time from the start, however late the thread gets going.
  const int64_t start = clock_.monotonicNs();
  shakeThread_ = std::thread([this, start] { runShake(start); });
}

void forceFeedbackWheel::runShake(int64_t startNs) {
  int64_t end = startNs;
  for (size_t i = 0; i < kShakePattern.size(); ++i) {
    if (i > 0) {
      std::lock_guard lock(forceMutex_);
      force_ = kShakePattern[i].force;
      forceChanged_ = true;
    }
    // Adding to the previous end, not to the current time, keeps delays from piling up: the steps
    // end 1500, 2500, 4000 and 5000 ms after the start.
    end += int64_t(kShakePattern[i].ms) * 1'000'000;
    if (stop_->waitUntil(end)) break;
  }
  std::lock_guard lock(forceMutex_);
  force_ = 0;
  forceChanged_ = true;
}

void forceFeedbackWheel::endShake() {
  if (!shakeThread_.joinable()) return;
  stop_->set();
  shakeThread_.join();
  // The reset has to follow the join: done sooner, the thread could miss the stop and wait out its
  // step. Left set, the event would end the next shake at its first wait.
  stop_->reset();
  std::lock_guard lock(forceMutex_);
  force_ = 0;
  forceChanged_ = true;
}

void forceFeedbackWheel::wheelFrame() {
  if (!running_) return;
  if (shakeDue_) {
    shakeDue_ = false;
    shake();
  }
  if (!shakeThread_.joinable()) return;
  bool ended = false;
  {
    std::lock_guard lock(forceMutex_);
    // One value is held, not a queue: if two steps pass between frames, the earlier force never
    // reaches the device.
    if (forceChanged_) {
      device_->setConstantForce(force_);
      forceChanged_ = false;
      // This works because no step of kShakePattern has force 0; such a step would end the shake
      // early.
      ended = force_ == 0;
    }
  }
  if (ended) {
    endShake();
    springStarted_ = device_->startSpring();
  }
}

int32_t forceFeedbackWheel::wheelPosition() {
  if (!running_) return 0;
  int32_t x = 0;
  return device_->readX(x) ? x : 0;
}

void forceFeedbackWheel::stopWheel() {
  shakeDue_ = false;
  endShake();
  if (!device_) {
    running_ = false;
    return;
  }
  // The effects are stopped before they are destroyed, and the device is closed before the input
  // system under it.
  device_->unacquire();
  device_->releaseEffects();
  device_->releaseDevice();
  device_->releaseInput();
  device_.reset();
  running_ = false;
  springStarted_ = false;
}

}  // namespace krv::console
