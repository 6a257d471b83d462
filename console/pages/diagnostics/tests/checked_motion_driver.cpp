// The checking motion driver (see checked_motion_driver.h).
#include "console/pages/diagnostics/tests/checked_motion_driver.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "motion/drivers/motion_config.h"
#include "motion/drivers/motion_driver.h"
#include "platform/clock.h"

#define CHECKED_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using krv::motion::Commands;
using krv::motion::kActuators;

// State shared by the exports and the output layer, which may run on different threads, so each
// access to these fields takes `mutex` first.
struct Record {
  std::mutex mutex;
  krv::platform::Clock* clock = nullptr;
  CheckedDriverReport report{};
  std::vector<std::array<double, 6>> commands;
  bool havePrevious = false;
  Commands previous{};
  uint32_t previousTick = 0;
  // Used until open() or recalibrate() has read the configured limit through readLimit().
  float velMax = 0.0025f;

  // The caller must already hold `mutex`: it isn't recursive, so locking here would hang. The
  // post-increment lets only the first breach write its text, cut to fit the buffer; later ones
  // just raise the count.
  void breach(const std::string& what) {
    if (report.violations++ == 0) std::snprintf(report.firstViolation, sizeof report.firstViolation, "%s", what.c_str());
  }
};

Record& record() {
  static Record r;
  return r;
}

class CheckingOutput final : public krv::motion::OutputLayer {
 public:
  int open(krv::motion::CalibrationRecord&) override {
    readLimit();
    return 0;
  }
  // Reads the limit again, so the writes that follow are checked against a changed setting.
  int recalibrate() override {
    readLimit();
    return 0;
  }
  int close() override { return 0; }
  // Compares each actuator with the previous write; the first write after a reset has nothing to
  // compare with and is only stored. With velMax 0.0025 and 10 ms between writes, about 0.025 is
  // allowed, so a step of 0.03 is a breach.
  int write(const Commands& values) override {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    // Needs the clock from checkedDriverUseClock: without one the time stays 0 and a step above
    // 1e-6 counts as a breach.
    const uint32_t now = r.clock ? r.clock->tickMs() : 0;
    ++r.report.outputWrites;
    if (r.havePrevious) {
      // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFFA to 4 gives 10.
      const uint32_t dt = now - r.previousTick;
      const double allowed = double(r.velMax) * dt + 1e-6;
      r.report.speedLimitPerMs = r.velMax;
      for (int i = 0; i < kActuators; ++i) {
        const double step = std::fabs(double(values[size_t(i)]) - r.previous[size_t(i)]);
        if (step > r.report.largestStep) r.report.largestStep = step;
        // Two writes within the same millisecond have no rate, and dividing by 0 must be avoided;
        // the step itself is still checked below.
        if (dt > 0 && step / dt > r.report.largestStepPerMs) r.report.largestStepPerMs = step / dt;
        if (step > allowed) {
          char what[200];
          std::snprintf(what, sizeof what, "actuator %d moved %.6f in %u ms (limit %.6f per ms)", i, step, dt,
                        double(r.velMax));
          r.breach(what);
        }
      }
    }
    // Stored after a breach too, so a single jump is counted once and not again at the next write.
    r.previous = values;
    r.previousTick = now;
    r.havePrevious = true;
    return 0;
  }

 private:
  // The limit is read before the lock is taken, which keeps the lock to the one assignment.
  static void readLimit() {
    const float velMax = krv::motion::readMotionLimits().velMax;
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.velMax = velMax;
  }
};

krv::motion::DriverVariant checkingVariant() {
  krv::motion::DriverVariant v;
  v.name = "console_motion_checker";
  v.nullDriver = true;
  // Each output made here shares the state in record(), so a replacement carries on from the last
  // values written.
  v.makeOutput = [] { return std::make_unique<CheckingOutput>(); };
  return v;
}

std::unique_ptr<krv::motion::MotionDriver>& driverSlot() {
  static std::unique_ptr<krv::motion::MotionDriver> d;
  return d;
}

// Makes a driver with the default environment on first use, unless checkedDriverUseClock has
// already put one in the slot.
krv::motion::MotionDriver& driver() {
  auto& d = driverSlot();
  if (!d) d = std::make_unique<krv::motion::MotionDriver>(checkingVariant());
  return *d;
}

// Unloading the plug-in with the driver still open stops its threads first.
__attribute__((destructor)) void closeOnUnload() { driverSlot().reset(); }

}  // namespace

CHECKED_EXPORT void checkedDriverUseClock(void* clock) {
  // The old driver goes before the clock changes, and outside the lock: its output's write() takes
  // the same mutex, so a last write while closing could otherwise block.
  driverSlot().reset();
  auto* c = static_cast<krv::platform::Clock*>(clock);
  {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.clock = c;
  }
  krv::motion::DriverEnvironment env;
  env.clock = c;
  // Sleeping through this hook takes no real time and leaves the clock alone; only the clock's
  // owner moves time on.
  env.sleepMs = [](uint32_t) {};
  driverSlot() = std::make_unique<krv::motion::MotionDriver>(checkingVariant(), env);
}

CHECKED_EXPORT void checkedDriverReport(CheckedDriverReport* out) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  if (out) *out = r.report;
}

CHECKED_EXPORT void checkedDriverReset(void) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.report = CheckedDriverReport{};
  r.commands.clear();
  // The next write isn't compared with one from before the reset. The clock and velMax are kept.
  r.havePrevious = false;
}

CHECKED_EXPORT int32_t checkedDriverCommandCount(void) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return int32_t(r.commands.size());
}

CHECKED_EXPORT int32_t checkedDriverCommand(int32_t index, double out[6]) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  // A null `out` gives -1 as well, and on failure nothing is written to it.
  if (index < 0 || size_t(index) >= r.commands.size() || !out) return -1;
  for (int i = 0; i < 6; ++i) out[i] = r.commands[size_t(index)][size_t(i)];
  return 0;
}

CHECKED_EXPORT uint64_t checkedDriverSignals(void) { return driver().controlSignalsHandled(); }

CHECKED_EXPORT int32_t checkedDriverWaitSignals(uint64_t count, uint32_t timeoutMs) {
  return driver().waitForControlSignals(count, timeoutMs) ? 1 : 0;
}

// ---- the seven entry points

CHECKED_EXPORT int32_t initMotion(int32_t periodMs) {
  {
    // The inner block releases the lock before the driver is called, because the driver may write
    // its output, and write() locks the same mutex.
    Record& r = record();
    std::lock_guard lock(r.mutex);
    ++r.report.initCalls;
    r.report.lastInitPeriod = periodMs;
  }
  return driver().initMotion(periodMs);
}

CHECKED_EXPORT int32_t closeMotion(void) {
  {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    ++r.report.closeCalls;
  }
  return driver().closeMotion();
}

CHECKED_EXPORT int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]) {
  if (position && orientation) {
    // Fetched before locking, so the driver is never entered with the mutex held.
    const krv::motion::MotionConfig config = driver().config();
    Record& r = record();
    std::lock_guard lock(r.mutex);
    ++r.report.updateMotionCalls;
    for (int i = 0; i < 6; ++i) {
      const double v = i < 3 ? position[i] : orientation[i - 3];
      const double range = config.geometry.range[size_t(i)];
      // isfinite comes first because a NaN would pass the range comparison. The relative margin
      // absorbs rounding, and the absolute one still leaves a little room when the range is 0.
      if (!std::isfinite(v) || std::fabs(v) > range * (1 + 1e-9) + 1e-12) {
        char what[160];
        std::snprintf(what, sizeof what, "pose value %d is %.9g, travel %.9g", i, v, range);
        r.breach(what);
      }
    }
  }
  return driver().updateMotion(position, orientation, reach);
}

CHECKED_EXPORT int32_t updateActuators(double command[6]) {
  if (command) {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    ++r.report.updateActuatorsCalls;
    std::array<double, 6> c{};
    for (int i = 0; i < 6; ++i) {
      c[size_t(i)] = command[i];
      // Exactly -1 and 1 pass. A NaN fails both comparisons, so only isfinite catches it.
      if (!std::isfinite(command[i]) || command[i] < -1 || command[i] > 1) {
        char what[120];
        std::snprintf(what, sizeof what, "command %d is %.9g", i, command[i]);
        r.breach(what);
      }
    }
    // Commands in breach are recorded too, and still go on to the driver, so the index matches the
    // order of the calls.
    r.commands.push_back(c);
  }
  return driver().updateActuators(command);
}

CHECKED_EXPORT int32_t settleMotion(void) {
  {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    ++r.report.settleCalls;
  }
  return driver().settleMotion();
}

CHECKED_EXPORT int32_t feedbackActuators(double out[6]) { return driver().feedbackActuators(out); }

CHECKED_EXPORT double getMotionRange(int32_t dof) { return driver().getMotionRange(dof); }
