/*
 * Lets a thread sleep until a point on a clock or until it is told to stop, whichever comes first.
 * makeStopEvent picks one of two classes by the clock's real type: one turns the deadline into a
 * timed wait, the other sleeps until a clock listener or set wakes it. In both, a mutex guards the
 * flag, which stays set until reset.
 */
#include "console/wheel/stop_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krv::console {

namespace {

class steadyStopEvent final : public stopEvent {
 public:
  explicit steadyStopEvent(platform::Clock& clock) : clock_(clock) {}

  void set() override {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool waitUntil(int64_t deadlineNs) override {
    std::unique_lock lock(mutex_);
    const int64_t left = deadlineNs - clock_.monotonicNs();
    // A deadline already passed does not block, but a stop that was set is still reported.
    if (left <= 0) return set_;
    return changed_.wait_for(lock, std::chrono::nanoseconds(left), [&] { return set_; });
  }

 private:
  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

class manualStopEvent final : public stopEvent {
 public:
  explicit manualStopEvent(platform::ManualClock& clock) : clock_(clock) {
    listener_ = clock_.addListener([this](int64_t) {
      // Taking the lock keeps the wake-up from falling between the waiter's check of the time and
      // its going to sleep, where it would be lost.
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
  }
  // The listener captured this object, so it must be gone before the mutex and the condition
  // variable are.
  ~manualStopEvent() override { clock_.removeListener(listener_); }

  void set() override {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool waitUntil(int64_t deadlineNs) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return set_ || clock_.monotonicNs() >= deadlineNs; });
    return set_;
  }

 private:
  platform::ManualClock& clock_;
  int listener_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace

std::unique_ptr<stopEvent> makeStopEvent(platform::Clock& clock) {
  if (auto* manual = dynamic_cast<platform::ManualClock*>(&clock)) return std::make_unique<manualStopEvent>(*manual);
  return std::make_unique<steadyStopEvent>(clock);
}

}  // namespace krv::console
