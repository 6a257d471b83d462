#include "platform/periodic_timer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/debug_out.h"
#include "platform/realtime_lock.h"

namespace krv::platform {
namespace {

// What a timer and its tick share; the tick side may outlive the timer object when the
// timer is destroyed from inside its own tick.
struct TimerState {
  explicit TimerState(std::function<void()> f) : tick(std::move(f)) {}

  std::function<void()> tick;
  std::atomic<bool> stopped{false};
  // Taken by the (real-time) timer thread and by whoever stops the timer: it inherits
  // priority, so the timer thread never waits behind a normal thread.
  RealtimeMutex mutex;
  RealtimeCondition idle;
  RealtimeCondition wake;  // a sleeping timer thread is woken by stop()
  bool ticking = false;
  std::thread::id tickThread;

  void runTick() {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      ticking = true;
      tickThread = std::this_thread::get_id();
    }
    tick();
    {
      std::lock_guard lock(mutex);
      ticking = false;
    }
    idle.notify_all();
  }

  bool insideTick() {
    std::lock_guard lock(mutex);
    return ticking && tickThread == std::this_thread::get_id();
  }

  // Waits until no tick runs, unless called from the tick itself.
  void waitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return !ticking || tickThread == std::this_thread::get_id(); });
  }
};

constexpr int64_t kNsPerMs = 1'000'000;

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Raises the calling thread as far as allowed. True when it got the highest
// SCHED_FIFO priority.
// A timer restarts often (the motion loop stops at rest), so what priority the process
// may take is said once, not at every start.
std::atomic<bool> gPriorityReported{false};

void reportPriority(const std::string& line) {
  if (!gPriorityReported.exchange(true)) debugOut("PeriodicTimer: %s", line.c_str());
}

bool raiseToHighestPriority() {
  sched_param param{};
  int maxFifo = sched_get_priority_max(SCHED_FIFO);
  param.sched_priority = maxFifo;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  // Without the right to real-time scheduling: the real-time ceiling the process was
  // given, else the lowest nice value it may take.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
    param.sched_priority = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(maxFifo)));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
      reportPriority("highest priority not permitted; running at SCHED_FIFO " + std::to_string(param.sched_priority));
      return false;
    }
  }
  for (int nice = -20; nice < 0; ++nice) {
    if (setpriority(PRIO_PROCESS, 0, nice) == 0) {  // on Linux this is the calling thread
      reportPriority("real-time priority not permitted; running at nice " + std::to_string(nice));
      return false;
    }
  }
  reportPriority("no raised priority permitted; running at normal priority");
  return false;
}

class ThreadTimer final : public PeriodicTimer {
 public:
  ThreadTimer(TimerOptions options, std::function<void()> tick)
      : state_(std::make_shared<TimerState>(std::move(tick))) {
    std::promise<bool> priority;
    auto gotPriority = priority.get_future();
    int64_t period = int64_t(options.periodMs ? options.periodMs : 1) * kNsPerMs;
    // The grid starts now, not when the thread first runs (which takes a while): the
    // first tick is due one period after the start.
    const int64_t first = monotonicNs() + period;
    thread_ = std::thread([state = state_, period, first, wantHighest = options.priority == TimerPriority::Highest,
                           priority = std::move(priority)]() mutable {
      priority.set_value(wantHighest ? raiseToHighestPriority() : true);
      run(*state, period, first);
    });
    gotPriority_ = gotPriority.get();
  }

  ~ThreadTimer() override {
    stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // destroyed from inside its tick: the thread ends by itself
    else
      thread_.join();
  }

  void stop() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
    }
    state_->wake.notify_all();
    state_->waitIdle();
  }

  bool running() const override { return !state_->stopped; }
  bool gotRequestedPriority() const override { return gotPriority_; }

 private:
  static void run(TimerState& state, int64_t period, int64_t next) {
    // Steady time is CLOCK_MONOTONIC, so the wait ends at the absolute deadline as a
    // nanosleep would, and stop() ends it at once.
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(state.mutex);
    while (!state.stopped) {
      Clock::time_point deadline{std::chrono::nanoseconds(next)};
      if (state.wake.wait_until(lock, deadline, [&] { return state.stopped.load(); })) break;
      if (monotonicNs() < next) continue;  // woken early without a stop
      lock.unlock();
      state.runTick();
      lock.lock();
      next += period;
      // After a stall longer than a period the missed ticks are dropped (one late tick
      // runs, then the timer keeps to its original grid).
      int64_t behind = monotonicNs() - next;
      if (behind >= period) next += (behind / period) * period;
    }
  }

  std::shared_ptr<TimerState> state_;
  std::thread thread_;
  bool gotPriority_ = false;
};

class ManualClockTimer final : public PeriodicTimer {
 public:
  ManualClockTimer(ManualClock& clock, TimerOptions options, std::function<void()> tick)
      : clock_(clock), state_(std::make_shared<TimerState>(std::move(tick))) {
    int64_t period = int64_t(options.periodMs ? options.periodMs : 1) * kNsPerMs;
    id_ = clock_.addPeriodic(period, [state = state_] { state->runTick(); });
  }

  ~ManualClockTimer() override { stop(); }

  void stop() override {
    if (!state_->stopped.exchange(true)) clock_.removePeriodic(id_);
    state_->waitIdle();
  }

  bool running() const override { return !state_->stopped; }
  bool gotRequestedPriority() const override { return true; }  // ticks run on the advancing thread

 private:
  ManualClock& clock_;
  std::shared_ptr<TimerState> state_;
  int id_ = 0;
};

}  // namespace

std::unique_ptr<PeriodicTimer> startPeriodicTimer(Clock& clock, TimerOptions options, std::function<void()> tick) {
  if (auto* manual = dynamic_cast<ManualClock*>(&clock))
    return std::make_unique<ManualClockTimer>(*manual, options, std::move(tick));
  return std::make_unique<ThreadTimer>(options, std::move(tick));
}

}  // namespace krv::platform
