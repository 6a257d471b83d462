// A board driver's reader thread: runs one read step after another until a step says the
// board is lost (returns false) or the owner stops it. The steps must return within a
// short time (they read with a time-out), so stopping waits at most one step.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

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

}  // namespace krv::input
