// A mutex and a condition for state that a real-time thread shares with normal ones (the
// motion loop's tick and the callers that hand it commands). With a plain mutex the
// real-time thread can wait on a normal thread that holds the lock while that thread is
// itself pushed aside by busier ones (priority inversion). These use priority
// inheritance: while a real-time thread waits, the holder runs at its priority until it
// unlocks. The condition waits on the monotonic clock, as std::chrono::steady_clock does.
//
// Both meet the standard's Lockable and condition-variable shapes, so std::lock_guard and
// std::unique_lock work with them. Neither can be copied or moved.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace krv::platform {

class RealtimeMutex {
 public:
  RealtimeMutex();
  ~RealtimeMutex();
  RealtimeMutex(const RealtimeMutex&) = delete;
  RealtimeMutex& operator=(const RealtimeMutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();
  // False where the system refused priority inheritance (a plain mutex then).
  bool inheritsPriority() const { return inherits_; }

 private:
  friend class RealtimeCondition;
  pthread_mutex_t mutex_;
  bool inherits_ = false;
};

class RealtimeCondition {
 public:
  using Lock = std::unique_lock<RealtimeMutex>;

  RealtimeCondition();
  ~RealtimeCondition();
  RealtimeCondition(const RealtimeCondition&) = delete;
  RealtimeCondition& operator=(const RealtimeCondition&) = delete;

  void notify_one();
  void notify_all();
  void wait(Lock& lock);
  // False when the deadline (CLOCK_MONOTONIC, ns) passed first.
  bool waitUntilNs(Lock& lock, int64_t deadlineNs);

  template <class Predicate>
  void wait(Lock& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  template <class Duration, class Predicate>
  bool wait_until(Lock& lock, const std::chrono::time_point<std::chrono::steady_clock, Duration>& deadline,
                  Predicate done) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    while (!done())
      if (!waitUntilNs(lock, ns)) return done();
    return true;
  }
  template <class Rep, class Period>
  void wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout) {
    waitUntilNs(lock, nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate done) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

 private:
  static int64_t nowNs();
  pthread_cond_t cond_;
};

}  // namespace krv::platform
