// A force-feedback wheel at the hardware edge, for tests: it records every call with
// the tick of the clock it is given, and fails the steps a test asks it to.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/wheel/wheel_device.h"
#include "platform/clock.h"

namespace krv::console::testing {

// Shared by a test and the devices it causes to be made, so the record outlives each device. The
// test sets the first group of fields beforehand and reads the second group afterwards.
struct fakeWheelState {
  explicit fakeWheelState(platform::Clock& c) : clock(c) {}

  platform::Clock& clock;
  // What the wheel is like.
  bool initializeFails = false;
  wheelSearch search = wheelSearch::found;
  // With 2, the devices numbered 1 and 2 refuse and the third succeeds.
  int autoCentreFailures = 0;  // the first n attempts fail to switch the auto-centre off
  int axes = 1;
  bool readFails = false;
  int32_t rawX = 0;  // position as a fraction of 0..1000 of the set range

  // What happened.
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  // The tick is taken when the force is applied, not when its step became due, so a test must call
  // frames before it moves the clock on.
  std::vector<std::pair<uint32_t, int32_t>> forces;  // (tick, magnitude) of each setConstantForce
  std::vector<uint32_t> springStarts;
  springCondition spring{};
  int devicesMade = 0;
  int devicesAlive = 0;
  bool acquired = false;
  bool effectsAlive = false;
  int32_t minimum = 0, maximum = 0;

  int count(const std::string& call) const {
    std::lock_guard lock(mutex);
    return int(std::count(calls.begin(), calls.end(), call));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::pair<uint32_t, int32_t>> forcesSeen() const {
    std::lock_guard lock(mutex);
    return forces;
  }
};

class fakeWheelDevice final : public wheelDevice {
 public:
  explicit fakeWheelDevice(std::shared_ptr<fakeWheelState> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->devicesMade;
    ++s_->devicesAlive;
    // Numbers the devices from 1. As openDevice makes a fresh device for each attempt, this is
    // also the attempt's number.
    attempt_ = s_->devicesMade;
  }
  ~fakeWheelDevice() override {
    std::lock_guard lock(s_->mutex);
    --s_->devicesAlive;
    // Dropping a device without the release calls, as a failed start does, must not leave the
    // state saying that it is still held. No call is recorded here, so the release calls stay last
    // in the list after a stop.
    s_->acquired = false;
    s_->effectsAlive = false;
  }

  bool initialize() override { return note("initialize", !s_->initializeFails); }
  wheelSearch findForceFeedbackController() override {
    note("findForceFeedbackController", true);
    return s_->search;
  }
  bool setDataFormat() override { return note("setDataFormat", true); }
  bool setCooperativeLevel() override { return note("setCooperativeLevel", true); }
  // The argument goes into the recorded name, so a test can tell switching off from switching on.
  bool setAutoCentre(bool on) override { return note(on ? "setAutoCentre(on)" : "setAutoCentre(off)", attempt_ > s_->autoCentreFailures); }
  int forceFeedbackAxes() override {
    note("forceFeedbackAxes", true);
    return s_->axes;
  }
  bool setAxisRange(int32_t minimum, int32_t maximum) override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("setAxisRange");
    s_->minimum = minimum;
    s_->maximum = maximum;
    return true;
  }
  bool createConstantForce() override { return note("createConstantForce", true); }
  bool createSpring(const springCondition& spring) override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("createSpring");
    s_->spring = spring;
    // Set here and not in createConstantForce, because startWheel creates the spring second; from
    // this point both effects exist.
    s_->effectsAlive = true;
    return true;
  }
  bool acquire() override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("acquire");
    s_->acquired = true;
    return true;
  }
  bool setConstantForce(int32_t magnitude) override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("setConstantForce");
    s_->forces.push_back({s_->clock.tickMs(), magnitude});
    return true;
  }
  bool startSpring() override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("startSpring");
    s_->springStarts.push_back(s_->clock.tickMs());
    return true;
  }
  bool readX(int32_t& value) override {
    std::lock_guard lock(s_->mutex);
    if (s_->readFails) return false;
    // Integer division drops the fraction: in a range of 0 to 255, a rawX of 500 gives 255 * 500 /
    // 1000 = 127. Reads are not recorded in calls.
    value = s_->minimum + (s_->maximum - s_->minimum) * s_->rawX / 1000;
    return true;
  }
  void unacquire() override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("unacquire");
    s_->acquired = false;
  }
  void releaseEffects() override {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("releaseEffects");
    s_->effectsAlive = false;
  }
  void releaseDevice() override { note("releaseDevice", true); }
  void releaseInput() override { note("releaseInput", true); }

 private:
  // Records the call even when it is told to fail, so failed steps can be counted too. It takes
  // the mutex itself; a method that already holds the lock must add to calls directly, since
  // std::mutex cannot be locked twice by one thread.
  bool note(const char* call, bool result) {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back(call);
    return result;
  }

  std::shared_ptr<fakeWheelState> s_;
  int attempt_ = 0;
};

inline wheelDeviceFactory fakeWheelFactory(std::shared_ptr<fakeWheelState> s) {
  // The lambda holds its own shared pointer, so the state lives as long as the wheel that keeps
  // the factory.
  return [s] { return std::make_unique<fakeWheelDevice>(s); };
}

}  // namespace krv::console::testing
