/*
 * Opens a wheel through the wheelDevice interface and drives it from calls made once per frame.
 * startWheel stores a device only after its setup has succeeded to the end. From then on
 * wheelAfterStart either starts the spring or marks a shake as due, and wheelFrame turns elapsed
 * time into a pattern step and sends a force when that step changes. running_ guards the uses of
 * device_ in these calls; stopWheel, also run by startWheel and the destructor, clears it.
 */
#include "console/wheel/force_feedback_wheel.h"

#include <chrono>
#include <thread>

#include "platform/debug_out.h"

namespace krv::console {

forceFeedbackWheel::forceFeedbackWheel(wheelDeviceFactory makeDevice, platform::Clock& clock,
                                       std::function<void(uint32_t)> sleepMs)
    : makeDevice_(std::move(makeDevice)),
      clock_(clock),
      sleepMs_(sleepMs ? std::move(sleepMs)
                       : [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

forceFeedbackWheel::~forceFeedbackWheel() { stopWheel(); }

std::unique_ptr<wheelDevice> forceFeedbackWheel::openDevice() {
  for (int attempt = 1; attempt <= kWheelOpenAttempts; ++attempt) {
    // An empty factory counts as a failed initialization, so it ends the opening without a retry.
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
      // No pause follows the last attempt: three refusals cost two pauses, 6000 ms in all.
      if (attempt < kWheelOpenAttempts) sleepMs_(kWheelRetryMs);
      continue;
    }
    const int axes = device->forceFeedbackAxes();
    // A count of -1 also enters the next branch, so it logs both messages.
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
  // Lets go of a device from an earlier start before opening another, and drops a pending shake.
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
  // Until here the local pointer owns the device, so an early return destroys it and leaves
  // device_ null and running_ false.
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
    springStarted_ = device_->startSpring();
  }
}

void forceFeedbackWheel::wheelFrame() {
  if (!running_) return;
  if (shakeDue_) {
    shakeDue_ = false;
    shaking_ = true;
    shakeStartNs_ = clock_.monotonicNs();
    // Forces the first step to be sent even when a restarted shake was already in step 0.
    appliedStep_ = kNoStep;
  }
  if (!shaking_) return;
  // Each step ends at a fixed time from the first frame of the shake, however far apart
  // the frames are; a frame applies the step that is due now and skips any it missed.
  const int64_t elapsedNs = clock_.monotonicNs() - shakeStartNs_;
  size_t step = 0;
  int64_t stepEndNs = 0;
  for (; step < kShakePattern.size(); ++step) {
    stepEndNs += int64_t(kShakePattern[step].ms) * 1'000'000;
    // An exact end belongs to the next step. At 2600 ms the ends 1500 and 2500 have passed and
    // 4000 has not, so step 2 applies, force -2000.
    if (elapsedNs < stepEndNs) break;
  }
  if (step == appliedStep_) return;
  appliedStep_ = step;
  if (step < kShakePattern.size()) {
    device_->setConstantForce(kShakePattern[step].force);
    return;
  }
  // Reached once 5000 ms have passed, even if late frames skipped steps on the way.
  device_->setConstantForce(0);
  shaking_ = false;
  springStarted_ = device_->startSpring();
}

int32_t forceFeedbackWheel::wheelPosition() {
  if (!running_) return 0;
  int32_t x = 0;
  return device_->readX(x) ? x : 0;
}

void forceFeedbackWheel::stopWheel() {
  shakeDue_ = false;
  shaking_ = false;
  if (!device_) {
    running_ = false;
    return;
  }
  device_->unacquire();
  device_->releaseEffects();
  device_->releaseDevice();
  device_->releaseInput();
  device_.reset();
  running_ = false;
  springStarted_ = false;
}

}  // namespace krv::console
