/*
 * Turns poses or actuator commands into output writes, either directly or through a periodic loop
 * that limits the motion. Callers and the control thread enter under apiMutex_; accepted commands,
 * loop state and timer sit behind loopMutex_, and the output layer behind outputMutex_. Where
 * locks nest, they are taken in that order: api, loop, output. A command passes from updateMotion
 * or updateActuators through acceptCommands to submitToLoop, whose timer runs loopTick, or
 * straight to writeOutput when the period is 0. initMotion must succeed before commands are
 * accepted, and closing settles the platform before the output is released.
 */
#include "motion/drivers/motion_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/system_names.h"
#include "platform/debug_out.h"

namespace krv::motion {

using platform::debugOut;

namespace {

// Longest wait at close for the loop to reach rest, measured on the driver's clock.
constexpr uint32_t kRestWaitMs = 3000;
// Passing this limit only produces a debug line; the join that follows has no limit.
constexpr uint32_t kThreadStopNoticeMs = 500;
constexpr uint32_t kSettleStepMs = 15;
constexpr int32_t kFallbackPeriodMs = 10;

// A name for this driver's private stop signal that no other process uses.
std::string privateStopEventName() {
  std::random_device random;
  // Each call of the random device yields 32 bits, so two are joined into a 64-bit id. The
  // finished name is 16 characters of prefix, 16 hex digits and the terminator, 33 bytes in a
  // buffer of 48.
  uint64_t id = (uint64_t(random()) << 32) ^ uint64_t(random());
  char name[48];
  std::snprintf(name, sizeof name, "KRV_MOTION_STOP.%016llx", static_cast<unsigned long long>(id));
  return name;
}

// Clears the event after opening it, so a signal raised before this driver opened is not answered
// as if it were new.
std::unique_ptr<platform::NamedEvent> openClearedEvent(const char* name) {
  auto event = platform::NamedEvent::open(name, platform::EventReset::Auto);
  if (event) event->reset();
  return event;
}

}  // namespace

// Fills the gaps in the environment with the system clock, a real sleep and the system's latency
// request. clock_ is a reference, so a clock passed in must outlive the driver. No output, thread
// or timer starts here; that waits for initMotion.
MotionDriver::MotionDriver(DriverVariant variant, DriverEnvironment environment)
    : variant_(std::move(variant)),
      clock_(environment.clock ? *environment.clock : platform::systemClock()),
      sleepMs_(environment.sleepMs ? std::move(environment.sleepMs)
                                   : [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      latency_(environment.cpuLatency ? std::move(environment.cpuLatency)
                                      : std::shared_ptr<platform::CpuLatencyRequest>(platform::makeCpuLatencyRequest())) {
  // -1 is the lowest actuator position, so a driver that has had no command counts as settled.
  requested_.fill(-1.0);
  accepted_.fill(-1.0f);
  previous_.fill(-1.0f);
}

// closeLocked does the full shutdown of an open driver. The three steps after it do nothing when
// already done, and cover a driver whose initMotion stopped part way.
MotionDriver::~MotionDriver() {
  Lock api(apiMutex_);
  if (open_) closeLocked(api);
  stopControlThread(api);
  stopTimer();
  releaseSignals();
}

// ---- open and close --------------------------------------------------------------

int32_t MotionDriver::initMotion(int32_t periodMs) {
  Lock api(apiMutex_);
  if (closing_) return kDeviceCloseError;
  // Opening an open driver closes it first. If that close fails, the old output stays in place and
  // no new one is made.
  if (open_ && closeLocked(api) != kMotionOk) return kDeviceCloseError;

  MotionConfig config = readMotionConfig();
  {
    // The configuration is stored before the output is opened, so updateMotion can still compute
    // reach and getMotionRange can still answer when the open below fails.
    std::lock_guard loop(loopMutex_);
    config_ = config;
    configured_ = true;
  }

  std::unique_ptr<OutputLayer> output = variant_.makeOutput ? variant_.makeOutput() : nullptr;
  {
    std::lock_guard out(outputMutex_);
    // The record is filled before open() takes it by reference. It is a member because
    // refreshMotion later rewrites this same record and calls recalibrate(), which has no argument
    // to carry new values.
    calibration_ = config.calibration;
    if (!output || output->open(calibration_) != 0) {
      debugOut("MotionDriver: %s: the output cannot be opened", variant_.name);
      return kDeviceOpenError;
    }
    output_ = std::move(output);
  }

  const int32_t refresh = readMotionRefresh();
  // A setting of 0 or more overrides the caller. With the setting at 20 and a caller's 5 the
  // period is 20; with the setting at -1 it is 5; with -1 and a caller's -3 the fallback of 10
  // applies.
  int32_t period = refresh >= 0 ? refresh : periodMs;
  if (period < 0) {
    debugOut("MotionDriver: loop period %d ms is not usable; using %d ms", period, kFallbackPeriodMs);
    period = kFallbackPeriodMs;
  }
  period_ = uint32_t(period);

  if (!openSignals()) {
    // open_ is still false here, so closeLocked would refuse to run; the output opened above has
    // to be closed by hand.
    std::lock_guard out(outputMutex_);
    output_->close();
    output_.reset();
    return kDeviceOpenError;
  }

  {
    std::lock_guard loop(loopMutex_);
    hasLoop_ = period_ != 0;
    loop_ = LoopState{};
    if (hasLoop_) configureLoop(loop_, period_, config.limits);
    accepted_.fill(-1.0f);
    previous_.fill(-1.0f);
    // No timer runs yet, so the driver is at rest until the first submission starts one.
    resting_ = true;
  }
  requested_.fill(-1.0);
  invalidReported_ = false;

  {
    std::lock_guard c(controlMutex_);
    // Set before the thread exists, because the thread clears it on exit; setting it afterwards
    // could overwrite that and make stopControlThread wait out its notice time.
    controlRunning_ = true;
  }
  // Signals may arrive at once, but their answers take apiMutex_ and so wait until this call has
  // finished.
  controlThread_ = std::thread([this] { controlThreadMain(); });

  open_ = true;
  // Settles before enabled_ is set, so this first move does not hold the CPU latency request.
  // Without a loop it amounts to one write of the lowest position and one 15 ms sleep.
  settleLocked();
  enabled_ = !readMotionDisable();
  // Stays true until getMotionRange is called; see updateMotion for its effect.
  translation_ = true;
  if (period_)
    debugOut("MotionDriver: %s open: kind %u, loop every %u ms%s", variant_.name, config.kind, period_,
             enabled_ ? "" : ", disabled");
  else
    debugOut("MotionDriver: %s open: kind %u, no loop%s", variant_.name, config.kind, enabled_ ? "" : ", disabled");
  return kMotionOk;
}

int32_t MotionDriver::closeMotion() {
  Lock api(apiMutex_);
  if (closing_) return kDeviceOpenError;
  return closeLocked(api);
}

// Expects apiMutex_ held through `api`, which is released for a while inside stopControlThread.
int32_t MotionDriver::closeLocked(Lock& api) {
  if (!open_) return kDeviceOpenError;
  // While the lock is released, closing_ turns away initMotion, closeMotion and the control
  // thread's answers, so no second open or close overlaps this one.
  closing_ = true;
  // The control thread goes first, so no enable arrives while the platform settles.
  stopControlThread(api);
  // Cleared before settling, so commands are refused from here on and the submission below
  // releases the latency request.
  enabled_ = false;
  settleLocked();
  if (hasLoop_) {
    {
      std::lock_guard loop(loopMutex_);
      loop_.closing = true;  // the close waits for the platform to rest, not for the idle timeout
    }
    waitForRest(kRestWaitMs);
  }
  stopTimer();
  releaseSignals();
  closing_ = false;

  int rc;
  {
    std::lock_guard out(outputMutex_);
    rc = output_ ? output_->close() : 0;
    // On failure the output is kept and open_ stays true, so closeMotion can be called again. The
    // control thread is already gone by then, and stopControlThread returns at once.
    if (rc == 0) output_.reset();
  }
  if (rc != 0) {
    debugOut("MotionDriver: %s: the output cannot be closed", variant_.name);
    return kDeviceCloseError;
  }
  open_ = false;
  debugOut("MotionDriver: %s closed", variant_.name);
  return kMotionOk;
}

// ---- commands --------------------------------------------------------------------

int32_t MotionDriver::updateMotion(double position[3], double orientation[3], int32_t reach[6]) {
  Lock api(apiMutex_);
  if (!configured_ || !position || !orientation) return kDeviceUpdateError;
  PoseRules rules;
  // For kind 5 the two columns differ: the pose is negated in the null driver and left as it is in
  // motionDrv.
  rules.negatePose = variant_.nullDriver ? config_.rule->poseNegatedInNullDriver : config_.rule->poseNegated;
  rules.translationToTilt = translation_ && config_.rule->translationToTilt;
  const PoseCommands commands = poseToCommands(config_, rules, position, orientation);
  // reach is filled before the command is submitted, so the caller gets it even when the driver is
  // closed or disabled and the call returns an error.
  if (reach) std::copy(commands.reach.begin(), commands.reach.end(), reach);
  return updateActuatorsLocked(commands.command.data()) != kMotionOk ? kDeviceUpdateError : kMotionOk;
}

int32_t MotionDriver::updateActuators(const double command[6]) {
  Lock api(apiMutex_);
  return updateActuatorsLocked(command);
}

int32_t MotionDriver::updateActuatorsLocked(const double command[6]) {
  if (!open_) return kDeviceOpenError;
  if (!command) return kDeviceUpdateError;
  std::array<double, kActuators> c;
  std::copy(command, command + kActuators, c.begin());
  // A command that is not a number has no position to go to: refused, nothing kept.
  if (std::any_of(c.begin(), c.end(), [](double v) { return std::isnan(v); })) {
    if (!invalidReported_) debugOut("MotionDriver: actuator commands that are not numbers refused");
    invalidReported_ = true;
    return kDeviceUpdateError;
  }
  // Kept before the enabled check: a command sent while disabled returns an error, yet
  // enableMotion will replay the latest one.
  requested_ = c;
  if (!enabled_) return kDeviceUpdateError;
  return acceptCommands(c);
}

int32_t MotionDriver::acceptCommands(const std::array<double, kActuators>& command) {
  Commands clamped;
  // Infinities end up at -1 or 1 here. NaN would pass through std::clamp unchanged, which is why
  // updateActuatorsLocked refuses it first.
  for (int i = 0; i < kActuators; ++i) clamped[size_t(i)] = float(std::clamp(command[size_t(i)], -1.0, 1.0));
  if (hasLoop_) return submitToLoop(&clamped, false) ? kMotionOk : kDeviceUpdateError;
  {
    std::lock_guard loop(loopMutex_);
    // submitToLoop does this same shift itself; without a loop it is done here, and it stands even
    // if the write fails.
    previous_ = accepted_;
    accepted_ = clamped;
  }
  return writeOutput(clamped) == 0 ? kMotionOk : kDeviceUpdateError;
}

int32_t MotionDriver::settleMotion() {
  Lock api(apiMutex_);
  if (!open_) return kDeviceOpenError;
  settleLocked();
  return kMotionOk;
}

// Forgets the requested commands, so a later enable does not return to the old position;
// disableMotion saves and restores them around this call. With a loop it returns at once and the
// loop does the moving. Without one it blocks, with apiMutex_ held, until the last step is
// written.
void MotionDriver::settleLocked() {
  requested_.fill(-1.0);
  Commands lowest;
  lowest.fill(-1.0f);
  if (hasLoop_) {
    submitToLoop(&lowest, true);
    return;
  }
  // Without a loop: step down from the last commands every 15 ms at the settle speed.
  Commands values;
  float step;
  {
    std::lock_guard loop(loopMutex_);
    step = config_.limits.settleVel * float(kSettleStepMs);
    previous_ = lowest;
    values = accepted_;
    accepted_ = lowest;
  }
  float highest = 0;
  for (float v : values) highest = std::max(highest, v + 1.0f);
  // The added step covers the remainder, and the max below stops each actuator at -1. At a settle
  // speed of 0.000625 a step is 0.009375; from position 0 the highest distance is 1, 1 / 0.009375
  // is 106.7, so 107 steps take about 1.6 s.
  const int steps = int(highest / step) + 1;
  for (int n = 0; n < steps; ++n) {
    for (float& v : values) v = std::max(v - step, -1.0f);
    writeOutput(values);
    sleepMs_(kSettleStepMs);
  }
}

// With a loop this reports where the limited motion has got to, not the commanded target. All six
// entries are written, while the return value is the actuator count of the platform kind, 6 or 3.
int32_t MotionDriver::feedbackActuators(double out[6]) {
  Lock api(apiMutex_);
  if (!open_ || !out) return kDeviceOpenError;
  std::lock_guard loop(loopMutex_);
  for (int i = 0; i < kActuators; ++i)
    out[i] = hasLoop_ ? double(loop_.actuators[size_t(i)].pos) : double(accepted_[size_t(i)]);
  return config_.rule->actuators;
}

double MotionDriver::getMotionRange(int32_t dof) {
  Lock api(apiMutex_);
  // Happens on each call, even one with an invalid dof: afterwards updateMotion no longer turns
  // translation into tilt on kinds 4 and 5, until the next initMotion.
  translation_ = false;
  if (!configured_ || dof < 0 || dof >= kDegreesOfFreedom) return 0.0;
  return config_.geometry.range[size_t(dof)];
}

// ---- the loop --------------------------------------------------------------------

// The loop's timer sleeps to absolute deadlines on the kernel's high-resolution timers,
// so there is no system-wide timer resolution to raise for the loop's lifetime.
bool MotionDriver::submitToLoop(const Commands* newAccepted, bool settle) {
  std::unique_ptr<platform::PeriodicTimer> finished;
  bool ok = true;
  {
    std::lock_guard loop(loopMutex_);
    if (newAccepted) {
      previous_ = accepted_;
      accepted_ = *newAccepted;
    }
    const bool running = timer_ && timer_->running();
    if (submitTargets(loop_, accepted_, previous_, running)) {
      resting_ = false;
      // The old timer is moved out and destroyed after the lock is released. Destroying it waits
      // for a running pass, and that pass may itself be waiting for loopMutex_.
      finished = std::move(timer_);
      try {
        timer_ = platform::startPeriodicTimer(clock_, {period_, platform::TimerPriority::Highest}, [this] { loopTick(); });
      } catch (const std::exception& e) {
        debugOut("MotionDriver: the loop timer cannot start (%s)", e.what());
        timer_.reset();
      }
      if (!timer_) {
        // With no timer nothing would ever report rest, so it is declared here and a closing
        // caller does not sit out waitForRest.
        resting_ = true;
        restChanged_.notify_all();
        ok = false;
      } else if (!priorityReported_) {
        priorityReported_ = true;
        debugOut(timer_->gotRequestedPriority() ? "MotionDriver: loop thread runs at real-time priority (SCHED_FIFO)"
                                                : "MotionDriver: real-time priority not granted; loop thread runs at a lower priority");
      }
    }
    if (settle) loop_.settle = true;
    wantLowLatency(enabled_ && timer_ && timer_->running());
  }
  finished.reset();  // a timer that stopped itself at rest; its last tick may still be writing
  return ok;
}

void MotionDriver::wantLowLatency(bool want) {
  // Only changes reach the request, so repeated submissions during one movement do not hold it
  // again.
  if (want == latencyWanted_) return;
  latencyWanted_ = want;
  if (want)
    latency_->hold(0);
  else
    latency_->release();
}

// Runs on the timer's thread. Positions are copied under the loop lock and written after it is
// released, so a slow output does not hold up callers that need the loop state.
void MotionDriver::loopTick() {
  Commands positions;
  {
    std::lock_guard loop(loopMutex_);
    const bool atRest = motionLoopPass(loop_, accepted_);
    if (atRest) {
      // The timer is stopped but not destroyed, since destruction waits for the running pass and
      // this is that pass. submitToLoop or stopTimer disposes of it later. The final positions are
      // still written below.
      if (timer_) timer_->stop();
      resting_ = true;
      restChanged_.notify_all();
      wantLowLatency(false);
    }
    for (int i = 0; i < kActuators; ++i) positions[size_t(i)] = loop_.actuators[size_t(i)].pos;
  }
  writeOutput(positions);  // a failed write is repeated by the next pass
}

void MotionDriver::waitForRest(uint32_t timeoutMs) {
  std::unique_lock loop(loopMutex_);
  // The wait is measured on the driver's clock, which also runs the loop. Real time ends it
  // only when that clock stands still for as long (a manual clock nobody advances): a
  // clock that moves slowly, as a test's clock does on a busy machine, is waited for.
  const uint32_t start = clock_.tickMs();
  uint32_t lastTick = start;
  auto lastMove = std::chrono::steady_clock::now();
  while (!resting_) {
    const uint32_t now = clock_.tickMs();
    const auto realNow = std::chrono::steady_clock::now();
    if (now != lastTick) {
      lastTick = now;
      lastMove = realNow;
    }
    const auto stillMs = std::chrono::duration_cast<std::chrono::milliseconds>(realNow - lastMove).count();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (now - start >= timeoutMs || stillMs >= timeoutMs) {
      debugOut("MotionDriver: the platform did not come to rest within %u ms", timeoutMs);
      return;
    }
    // Releases loopMutex_ while waiting, which lets the loop tick. The short limit is there to
    // look at both clocks again even if nobody signals.
    restChanged_.wait_for(loop, std::chrono::milliseconds(2));
  }
}

void MotionDriver::stopTimer() {
  std::unique_ptr<platform::PeriodicTimer> timer;
  {
    std::lock_guard loop(loopMutex_);
    // Taken out under the lock but destroyed outside it, for the same reason as in submitToLoop.
    timer = std::move(timer_);
    resting_ = true;
    restChanged_.notify_all();
    wantLowLatency(false);
  }
  timer.reset();  // waits for a running pass
}

// Must not be called with outputMutex_ held. Gives -1 when no output is open.
int MotionDriver::writeOutput(const Commands& values) {
  std::lock_guard out(outputMutex_);
  return output_ ? output_->write(values) : -1;
}

// ---- control thread --------------------------------------------------------------

bool MotionDriver::openSignals() {
  stopEvent_ = platform::NamedEvent::open(privateStopEventName(), platform::EventReset::Manual);
  refreshEvent_ = openClearedEvent(KRV_MOTION_REFRESH);
  enableEvent_ = openClearedEvent(KRV_MOTION_ENABLE);
  disableEvent_ = openClearedEvent(KRV_MOTION_DISABLE);
  if (stopEvent_ && refreshEvent_ && enableEvent_ && disableEvent_) return true;
  debugOut("MotionDriver: the motion signals cannot be opened");
  releaseSignals();
  return false;
}

void MotionDriver::releaseSignals() {
  stopEvent_.reset();
  refreshEvent_.reset();
  enableEvent_.reset();
  disableEvent_.reset();
}

// Unlocks `api` for the wait and locks it again before returning. The thread's answers take
// apiMutex_, so joining with it held would deadlock if a signal were being answered.
void MotionDriver::stopControlThread(Lock& api) {
  if (!controlThread_.joinable()) return;
  if (stopEvent_) stopEvent_->set();
  api.unlock();
  {
    std::unique_lock c(controlMutex_);
    if (!controlChanged_.wait_for(c, std::chrono::milliseconds(kThreadStopNoticeMs), [&] { return !controlRunning_; }))
      debugOut("MotionDriver: the control thread did not stop within %u ms; waiting for it", kThreadStopNoticeMs);
  }
  // Never terminated: it may hold a lock. It ends after its current answer.
  controlThread_.join();
  api.lock();
}

void MotionDriver::controlThreadMain() {
  // The position in this list is the number tested below: 0 stop, 1 refresh, 2 enable, 3 disable.
  const std::vector<platform::NamedEvent*> signals{stopEvent_.get(), refreshEvent_.get(), enableEvent_.get(),
                                                   disableEvent_.get()};
  for (;;) {
    const int which = platform::waitForAny(signals, platform::kWaitForever);
    if (which <= 0) {
      if (which < 0) debugOut("MotionDriver: waiting for the motion signals failed; control thread ends");
      break;
    }
    if (which == 1) refreshMotion();
    if (which == 2) enableMotion();
    if (which == 3) disableMotion();
    {
      std::lock_guard c(controlMutex_);
      // Counted after the answer has finished, so whoever waits for the count also sees its
      // effect. The stop signal leaves the loop earlier and is not counted.
      ++signalsHandled_;
    }
    controlChanged_.notify_all();
  }
  {
    std::lock_guard c(controlMutex_);
    controlRunning_ = false;
  }
  controlChanged_.notify_all();
}

// Rereads the configuration but neither the loop period nor the disable setting; those are read
// again at the next initMotion.
void MotionDriver::refreshMotion() {
  Lock api(apiMutex_);
  if (!open_ || closing_) return;
  // The settings are read before the loop lock is taken, so the loop never waits on the store.
  const MotionConfig config = readMotionConfig();
  std::array<double, kActuators> kept;
  {
    std::lock_guard loop(loopMutex_);
    for (int i = 0; i < kActuators; ++i) kept[size_t(i)] = accepted_[size_t(i)];
    config_ = config;
    if (hasLoop_) configureLoop(loop_, period_, config.limits);
    // Nested inside the loop lock so that no output write runs while the calibration is being
    // replaced.
    std::lock_guard out(outputMutex_);
    calibration_ = config.calibration;
    if (output_) output_->recalibrate();
  }
  // Twice: the second submission in the same tick sets the targets without extrapolation.
  // While disabled the platform stays settled and the commands kept for enable stay.
  if (enabled_) {
    acceptCommands(kept);
    acceptCommands(kept);
  }
  debugOut("MotionDriver: configuration refreshed: kind %u", config.kind);
}

void MotionDriver::enableMotion() {
  Lock api(apiMutex_);
  if (!open_ || closing_) return;
  enabled_ = true;
  if (hasLoop_) {
    std::lock_guard loop(loopMutex_);
    startRamp(loop_);
  }
  const std::array<double, kActuators> requested = requested_;
  updateActuatorsLocked(requested.data());
  debugOut("MotionDriver: motion enabled");
}

// Settles the platform but puts the requested commands back afterwards, so enableMotion can return
// to them or to a newer command received meanwhile.
void MotionDriver::disableMotion() {
  Lock api(apiMutex_);
  if (!open_ || closing_) return;
  enabled_ = false;
  const std::array<double, kActuators> kept = requested_;
  settleLocked();
  requested_ = kept;
  debugOut("MotionDriver: motion disabled");
}

// ---- diagnostics -----------------------------------------------------------------

bool MotionDriver::isOpen() const {
  std::lock_guard api(apiMutex_);
  return open_;
}

bool MotionDriver::isEnabled() const {
  std::lock_guard api(apiMutex_);
  return enabled_;
}

uint32_t MotionDriver::loopPeriodMs() const {
  std::lock_guard loop(loopMutex_);
  return hasLoop_ ? loop_.periodMs : 0;
}

bool MotionDriver::loopTimerRunning() const {
  std::lock_guard loop(loopMutex_);
  return timer_ && timer_->running();
}

LoopState MotionDriver::loopState() const {
  std::lock_guard loop(loopMutex_);
  return loop_;
}

MotionConfig MotionDriver::config() const {
  std::lock_guard loop(loopMutex_);
  return config_;
}

uint64_t MotionDriver::controlSignalsHandled() const {
  std::lock_guard c(controlMutex_);
  return signalsHandled_;
}

// `count` is a total since construction, not a number of new signals: with 3 handled so far, raise
// one and wait for 4. Returns at once when the total is already reached.
bool MotionDriver::waitForControlSignals(uint64_t count, uint32_t timeoutMs) const {
  std::unique_lock c(controlMutex_);
  return controlChanged_.wait_for(c, std::chrono::milliseconds(timeoutMs), [&] { return signalsHandled_ >= count; });
}

}  // namespace krv::motion
