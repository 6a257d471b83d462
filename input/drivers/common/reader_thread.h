// A board driver's reader thread: runs one read step after another until a step says the
// board is lost (returns false) or the owner stops it. The steps must return within a
// short time (they read with a time-out), so stopping waits at most one step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "input/drivers/common/hid_transport.h"

namespace krv::input {

class ReaderThread {
 public:
  // `step` runs on the new thread until it returns false or stop() is called; `onEnd`
  // runs on the thread after a step returned false (not after stop()).
  explicit ReaderThread(std::function<bool()> step, std::function<void()> onEnd = {});
  ~ReaderThread();  // stops and joins
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  // Asks the thread to end and waits for it. Not from the thread itself.
  void stop();
  bool stopRequested() const { return stop_.load(); }
  // True once the thread ended by itself or was stopped.
  bool finished() const { return finished_.load(); }

 private:
  std::function<bool()> step_;
  std::function<void()> onEnd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// How long a HID board's reader waits for one report: a reader notices a stop within this.
inline constexpr int kReaderPollMs = 50;

// A reader of one HID interface, the same for every HID board: reads one report after
// another into a buffer one byte longer than `reportLength` (so a longer report shows
// as such) with kReaderPollMs time-outs. A time-out reads on; each report read goes to
// `onReport` with the bytes read, whatever their count (the board's driver decides what
// a report of another length means); a read error goes to `onError` with its code and
// ends the reader, after which `onEnd` runs. The device outlives the reader.
using HidReportHandler = std::function<void(const uint8_t* report, size_t size)>;
std::unique_ptr<ReaderThread> startHidReportReader(hid::HidDevice& device, size_t reportLength,
                                                   HidReportHandler onReport, std::function<void(int code)> onError,
                                                   std::function<void()> onEnd = {});

}  // namespace krv::input
