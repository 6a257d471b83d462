// A game's 1 ms interval timer: SIGALRM every millisecond while the object lives, its
// handler installed with or without SA_RESTART. Calls made meanwhile see their waits
// interrupted again and again, as a game's frame timer does to them.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <atomic>

namespace krv::clientapi::testing {

class AlarmTimer {
 public:
  explicit AlarmTimer(bool restart) {
    struct sigaction action {};
    action.sa_handler = [](int) { ticks().fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGALRM, &action, &previous_);
    ticks().store(0);
    itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~AlarmTimer() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  AlarmTimer(const AlarmTimer&) = delete;
  AlarmTimer& operator=(const AlarmTimer&) = delete;

  // The signals that came so far.
  static long count() { return ticks().load(); }

 private:
  static std::atomic<long>& ticks() {
    static std::atomic<long> n{0};
    return n;
  }
  struct sigaction previous_ {};
};

}  // namespace krv::clientapi::testing
