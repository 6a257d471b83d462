/*
 * Runs the step in a loop on a thread the constructor starts. A false return or an exception
 * counts as a lost board and leads to onEnd_, while stop() keeps further steps from starting and
 * joins.
 */
#include "input/drivers/common/reader_thread.h"

#include <exception>

#include "platform/debug_out.h"

namespace krv::input {

ReaderThread::ReaderThread(std::function<bool()> step, std::function<void()> onEnd)
    : step_(std::move(step)), onEnd_(std::move(onEnd)) {
  thread_ = std::thread([this] {
    bool lost = false;
    while (!stop_.load()) {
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
    // Set before onEnd_ runs, so finished() is already true inside the callback.
    finished_.store(true);
    if (lost && onEnd_) onEnd_();
  });
}

ReaderThread::~ReaderThread() { stop(); }

void ReaderThread::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace krv::input
