/*
 * Arming starts a periodic timer whose tick checks and clears a pulse flag; a tick that finds the
 * flag clear stops the timer and hands over the expiry. Arming and disabling take control_ before
 * mutex_, while the tick takes only mutex_, so a timer can be destroyed while control_ is held but
 * not while mutex_ is. Each change of timer raises generation_, which makes late ticks of an
 * earlier timer return without effect.
 */
#include "input/server/watchdog/watchdog.h"

#include "input/server/input_log.h"

namespace krv::input {

Watchdog::Watchdog(platform::Clock& clock, std::function<void()> onExpiry, Options options)
    : clock_(clock), onExpiry_(std::move(onExpiry)), options_(options) {
  if (options_.expiryOnOwnThread) expiryThread_ = std::thread([this] { expiryLoop(); });
}

Watchdog::~Watchdog() { shutdown(); }

void Watchdog::shutdown() {
  std::unique_ptr<platform::PeriodicTimer> timer;
  {
    std::lock_guard control(control_);
    std::lock_guard lock(mutex_);
    ++generation_;
    armed_ = false;
    timer = std::move(timer_);
    stopping_ = true;
  }
  timer.reset();
  // stopping_ was set under the mutex, so the expiry thread either sees it before sleeping or gets
  // this wake-up.
  expiryWake_.notify_all();
  if (expiryThread_.joinable()) expiryThread_.join();
}

int32_t Watchdog::setTimeout(int32_t millis) {
  if (millis < kWatchdogMinTimeoutMs) return kErrorWatchdogTimeout;
  std::lock_guard control(control_);
  std::unique_ptr<platform::PeriodicTimer> old;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    old = std::move(timer_);
    generation = ++generation_;
    armed_ = false;
    pulsed_ = true;
    timeoutMs_ = millis;
  }
  old.reset();  // waits for a tick of the old timer without holding the state lock
  std::unique_ptr<platform::PeriodicTimer> timer = platform::startPeriodicTimer(
      clock_, platform::TimerOptions{static_cast<uint32_t>(millis), platform::TimerPriority::Highest},
      [this, generation] { tick(generation); });
  std::lock_guard lock(mutex_);
  // On failure the old timer is already gone: the watchdog stays disarmed but remembers the new
  // timeout.
  if (!timer) {
    inputLog("Watchdog: the timer cannot be started\n");
    return kErrorWatchdogTimeout;
  }
  timer_ = std::move(timer);
  armed_ = true;
  return 0;
}

int32_t Watchdog::enable() {
  int32_t timeout;
  {
    std::lock_guard lock(mutex_);
    timeout = timeoutMs_;
  }
  // The state lock is released first because setTimeout takes it again.
  return setTimeout(timeout);
}

void Watchdog::stopTimerLocked() {
  ++generation_;
  armed_ = false;
  if (timer_) timer_->stop();  // safe inside the tick; kept until the next arming
}

void Watchdog::disable() {
  std::lock_guard control(control_);
  std::unique_ptr<platform::PeriodicTimer> old;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    armed_ = false;
    pulsed_ = false;
    old = std::move(timer_);
  }
  if (old) old->stop();
  // Destroyed here unless this is the timer's own tick (inline expiry): then it must
  // outlive the tick, so it goes back until the next arming.
  std::lock_guard lock(mutex_);
  if (!timer_) timer_ = std::move(old);
}

void Watchdog::pulse() {
  std::lock_guard lock(mutex_);
  pulsed_ = true;
}

void Watchdog::restoreDefault() {
  disable();
  std::lock_guard lock(mutex_);
  timeoutMs_ = kWatchdogDefaultTimeoutMs;
}

int32_t Watchdog::timeoutMs() const {
  std::lock_guard lock(mutex_);
  return timeoutMs_;
}

bool Watchdog::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

int Watchdog::expiries() const {
  std::lock_guard lock(mutex_);
  return expiries_;
}

void Watchdog::tick(uint64_t generation) {
  bool expired = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !armed_) return;
    // With a 1000 ms timeout and a last pulse at 250 ms, the tick at 1000 clears the flag and the
    // one at 2000 expires, 1750 ms after the pulse. Detection thus takes between one and two
    // periods.
    if (!pulsed_) {
      stopTimerLocked();
      ++expiries_;
      expired = true;
      if (options_.expiryOnOwnThread) ++pendingExpiries_;
    }
    pulsed_ = false;
  }
  if (!expired) return;
  if (options_.expiryOnOwnThread)
    expiryWake_.notify_all();
  else if (onExpiry_)
    onExpiry_();
}

void Watchdog::expiryLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    expiryWake_.wait(lock, [this] { return stopping_ || pendingExpiries_ > 0; });
    // Pending expiries are run before stopping is honoured, and they are counted so that one
    // arriving while the handler runs is not lost.
    if (pendingExpiries_ == 0 && stopping_) return;
    --pendingExpiries_;
    // Unlocked so that the handler can disarm or query the watchdog.
    lock.unlock();
    if (onExpiry_) onExpiry_();
    lock.lock();
  }
}

}  // namespace krv::input
