/*
 * Runs one read step after another on a thread of its own until a step reports a loss or stop_ is
 * set; only a loss leads to onEnd_. The HID reader is this loop with a step that reads one report,
 * hands it on, and turns a read error into a loss.
 */
#include "input/drivers/common/reader_thread.h"

#include <exception>
#include <vector>

#include "platform/debug_out.h"

namespace krv::input {

ReaderThread::ReaderThread(std::function<bool()> step, std::function<void()> onEnd)
    : step_(std::move(step)), onEnd_(std::move(onEnd)) {
  thread_ = std::thread([this] {
    bool lost = false;
    while (!stop_.load()) {
      // Stays false when the step throws, so an exception counts as a loss and still reaches
      // onEnd_.
      bool more = false;
      try {
        more = step_();
      } catch (const std::exception& e) {
        platform::debugOut("Reader thread ended: %s", e.what());
      } catch (...) {
        platform::debugOut("Reader thread ended");
      }
      if (!more) {
        lost = true;
        break;
      }
    }
    // Set before onEnd_ runs, so the callback already sees finished() as true.
    finished_.store(true);
    if (lost && onEnd_) onEnd_();
  });
}

ReaderThread::~ReaderThread() { stop(); }

void ReaderThread::stop() {
  stop_.store(true);
  // Makes a second call harmless, such as stop() followed by the destructor.
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ReaderThread> startHidReportReader(hid::HidDevice& device, size_t reportLength,
                                                   HidReportHandler onReport, std::function<void(int code)> onError,
                                                   std::function<void()> onEnd) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(reportLength + 1, 0);
  return std::make_unique<ReaderThread>(
      [&device, buffer, onReport = std::move(onReport), onError = std::move(onError)] {
        int got = device.readReport(buffer->data(), buffer->size(), kReaderPollMs);
        if (got == hid::kHidTimeout) return true;
        if (got < 0) {
          onError(got);
          return false;
        }
        onReport(buffer->data(), static_cast<size_t>(got));
        return true;
      },
      std::move(onEnd));
}

}  // namespace krv::input
