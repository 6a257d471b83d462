// Test doubles at the hardware edge of the motion driver: an output layer that records
// what the driver sends, a fake analog-output board, and a pump that moves a manual
// clock while a blocking call (closeMotion) waits for the loop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "motion/drivers/daq/analog_output_board.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/output_layer.h"
#include "platform/clock.h"

namespace krv::motion::testing {

// What a RecordingOutput saw; shared with the test because the driver owns the layer.
struct OutputRecord {
  std::mutex mutex;
  std::vector<Commands> writes;
  int opens = 0, recalibrations = 0, closes = 0;
  bool failOpen = false, failClose = false, failWrite = false;
  CalibrationRecord calibrationAtOpen{};

  std::vector<Commands> takeWrites() {
    std::lock_guard lock(mutex);
    return std::move(writes);
  }
  size_t writeCount() {
    std::lock_guard lock(mutex);
    return writes.size();
  }
  Commands lastWrite() {
    std::lock_guard lock(mutex);
    return writes.empty() ? Commands{} : writes.back();
  }
};

class RecordingOutput final : public OutputLayer {
 public:
  explicit RecordingOutput(std::shared_ptr<OutputRecord> record) : record_(std::move(record)) {}
  int open(CalibrationRecord& calibration) override {
    std::lock_guard lock(record_->mutex);
    ++record_->opens;
    record_->calibrationAtOpen = calibration;
    return record_->failOpen ? -1 : 0;
  }
  int write(const Commands& values) override {
    std::lock_guard lock(record_->mutex);
    record_->writes.push_back(values);
    return record_->failWrite ? -1 : 0;
  }
  int recalibrate() override {
    std::lock_guard lock(record_->mutex);
    ++record_->recalibrations;
    return 0;
  }
  int close() override {
    std::lock_guard lock(record_->mutex);
    ++record_->closes;
    return record_->failClose ? -1 : 0;
  }

 private:
  std::shared_ptr<OutputRecord> record_;
};

inline DriverVariant recordingVariant(std::shared_ptr<OutputRecord> record, bool nullDriver = true) {
  DriverVariant v;
  v.name = "test driver";
  v.nullDriver = nullDriver;
  v.makeOutput = [record] { return std::make_unique<RecordingOutput>(record); };
  return v;
}

// A board with a chosen count scale that records every output.
struct FakeBoardState {
  int channels = 6;
  uint32_t maxdata = 4095;
  bool failWrites = false;
  std::vector<std::pair<int, uint32_t>> writes;
};

class FakeBoard final : public AnalogOutputBoard {
 public:
  explicit FakeBoard(std::shared_ptr<FakeBoardState> s) : s_(std::move(s)) {}
  int channels() const override { return s_->channels; }
  uint32_t maxdata() const override { return s_->maxdata; }
  int write(int channel, uint32_t count) override {
    s_->writes.push_back({channel, count});
    return s_->failWrites ? -1 : 0;
  }

 private:
  std::shared_ptr<FakeBoardState> s_;
};

inline BoardOpener fakeBoardOpener(std::shared_ptr<FakeBoardState> s) {
  return [s](std::string*) { return std::make_unique<FakeBoard>(s); };
}

// Advances a manual clock by one period at a time on its own thread while alive.
class ClockPump {
 public:
  ClockPump(platform::ManualClock& clock, uint32_t stepMs) : thread_([this, &clock, stepMs] {
      while (!stop_) {
        clock.advanceMs(stepMs);
        std::this_thread::yield();
      }
    }) {}
  ~ClockPump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace krv::motion::testing
