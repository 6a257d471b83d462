#include "platform/realtime_lock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/debug_out.h"

namespace krv::platform {

namespace {

// A lock that cannot be taken or released is a broken program, not a condition to go on
// from: a silent failure here would let two threads into the loop's state at once.
void check(int rc, const char* what) {
  if (rc == 0) return;
  debugOut("RealtimeMutex: %s failed (error %d)", what, rc);
  std::abort();
}

}  // namespace

RealtimeMutex::RealtimeMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  inherits_ = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0 && pthread_mutex_init(&mutex_, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!inherits_) check(pthread_mutex_init(&mutex_, nullptr), "init");
}

RealtimeMutex::~RealtimeMutex() { pthread_mutex_destroy(&mutex_); }

void RealtimeMutex::lock() { check(pthread_mutex_lock(&mutex_), "lock"); }
void RealtimeMutex::unlock() { check(pthread_mutex_unlock(&mutex_), "unlock"); }
bool RealtimeMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

RealtimeCondition::RealtimeCondition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  check(pthread_cond_init(&cond_, &attr), "condition init");
  pthread_condattr_destroy(&attr);
}

RealtimeCondition::~RealtimeCondition() { pthread_cond_destroy(&cond_); }

void RealtimeCondition::notify_one() { pthread_cond_signal(&cond_); }
void RealtimeCondition::notify_all() { pthread_cond_broadcast(&cond_); }

void RealtimeCondition::wait(Lock& lock) { check(pthread_cond_wait(&cond_, &lock.mutex()->mutex_), "wait"); }

bool RealtimeCondition::waitUntilNs(Lock& lock, int64_t deadlineNs) {
  if (deadlineNs < 0) deadlineNs = 0;
  timespec ts{time_t(deadlineNs / 1'000'000'000), long(deadlineNs % 1'000'000'000)};
  const int rc = pthread_cond_timedwait(&cond_, &lock.mutex()->mutex_, &ts);
  if (rc == ETIMEDOUT) return false;
  check(rc, "timed wait");
  return true;
}

int64_t RealtimeCondition::nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace krv::platform
