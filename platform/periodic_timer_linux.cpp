#include "platform/periodic_timer.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/debug_out.h"
#include "platform/realtime_lock.h"
#include "platform/realtime_thread.h"

namespace krv::platform {
namespace {

// What a timer and its tick share; the tick side may outlive the timer object when the
// timer is destroyed from inside its own tick.
struct TimerState {
  explicit TimerState(std::function<void()> f) : tick(std::move(f)) {}

  std::function<void()> tick;
  // Nonzero once stopped; also the word a sleeping timer thread waits on (a futex), so
  // stop() ends its sleep at once.
  std::atomic<uint32_t> stopped{0};
  // Taken by the (real-time) timer thread around each tick and by whoever stops the
  // timer: it inherits priority, so the timer thread never waits behind a normal thread.
  // The sleep between ticks holds no lock.
  RealtimeMutex mutex;
  RealtimeCondition idle;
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

// Set by the timer thread before each tick from the time it already reads: two stores.
thread_local TickTiming tTickTiming;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the stop word is waited on as a futex");

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps until the absolute CLOCK_MONOTONIC deadline unless `word` is (or becomes) nonzero.
// FUTEX_WAIT_BITSET takes an absolute monotonic deadline: the kernel's high-resolution
// sleep that clock_nanosleep(TIMER_ABSTIME) also is, with no lock around it, one system
// call per tick, and a wake from stop() ends it. It may also return early (a signal).
void sleepUntil(std::atomic<uint32_t>& word, int64_t deadlineNs) {
  const timespec ts{time_t(deadlineNs / 1'000'000'000), long(deadlineNs % 1'000'000'000)};
  syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0u, &ts, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void wakeSleeper(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT32_MAX, nullptr, nullptr, 0);
}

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

// The real-time ceiling the process was given (RLIMIT_RTPRIO), 0 without one.
int fifoCeiling() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return 0;
  return int(std::min<rlim_t>(limit.rlim_cur, rlim_t(sched_get_priority_max(SCHED_FIFO))));
}

bool raiseToHighestPriority() {
  sched_param param{};
  int maxFifo = sched_get_priority_max(SCHED_FIFO);
  param.sched_priority = maxFifo;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  // Without the right to real-time scheduling: the real-time ceiling the process was
  // given, else the lowest nice value it may take.
  if (fifoCeiling() > 0) {
    param.sched_priority = fifoCeiling();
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
      const bool got = wantHighest ? raiseToHighestPriority() : true;
      if (wantHighest) prepareRealtimeThread();  // memory locked, stack faulted in, no timer slack
      priority.set_value(got);
      run(*state, period, first);
    });
    if (options.priority == TimerPriority::Highest) {
      // Raised from here too, before it first runs: a new thread waits for a CPU as a
      // normal one, which on a busy machine can take longer than a period. The thread
      // itself then settles (and reports) what it may take.
      sched_param param{};
      param.sched_priority = sched_get_priority_max(SCHED_FIFO);
      if (pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param) != 0 &&
          (param.sched_priority = fifoCeiling()) > 0)
        pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
    }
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
      state_->stopped = 1;
    }
    wakeSleeper(state_->stopped);
    state_->waitIdle();
  }

  bool running() const override { return !state_->stopped; }
  bool gotRequestedPriority() const override { return gotPriority_; }

 private:
  static void run(TimerState& state, int64_t period, int64_t next) {
    TickTiming& timing = tTickTiming;  // resolved once, not per tick
    while (!state.stopped) {
      sleepUntil(state.stopped, next);
      if (state.stopped) break;
      const int64_t woke = monotonicNs();
      if (woke < next) continue;  // woken early without a stop
      timing.deadlineNs = next;
      timing.wokeNs = woke;
      state.runTick();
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
    if (!state_->stopped.exchange(1)) clock_.removePeriodic(id_);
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

const TickTiming& currentTickTiming() { return tTickTiming; }

std::unique_ptr<PeriodicTimer> startPeriodicTimer(Clock& clock, TimerOptions options, std::function<void()> tick) {
  if (auto* manual = dynamic_cast<ManualClock*>(&clock))
    return std::make_unique<ManualClockTimer>(*manual, options, std::move(tick));
  return std::make_unique<ThreadTimer>(options, std::move(tick));
}

}  // namespace krv::platform
