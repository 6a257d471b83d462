// Motion driver benchmarks.
//  BM_MotionLoopPass     CPU time of one loop pass over six moving actuators.
//  BM_RealLoopLateness   the real driver loop at 10 ms on the system clock: how late each
//                        pass ends (its output write) after its deadline; the median,
//                        99th percentile and worst, and the CPU time of a whole tick
//                        (wake-up, pass, output, timer bookkeeping).
//                        Runs KRV_BENCH_LOOP_SECONDS seconds (default 3; 60 for the full
//                        measurement). Load the machine yourself to measure under load.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/motion_loop.h"

using namespace krv::motion;

namespace {

void BM_MotionLoopPass(benchmark::State& state) {
  LoopState s;
  configureLoop(s, 10, MotionLimits{});
  Commands accepted, previous;
  accepted.fill(-1.0f);
  previous = accepted;
  uint32_t n = 0;
  for (auto _ : state) {
    if (n % 40 == 0) {  // a new command every 40 passes, alternating ends: always moving
      previous = accepted;
      for (int i = 0; i < kActuators; ++i) accepted[size_t(i)] = ((n / 40 + uint32_t(i)) % 2) ? 0.8f : -0.8f;
      submitTargets(s, accepted, previous, true);
    }
    benchmark::DoNotOptimize(motionLoopPass(s, accepted));
    benchmark::ClobberMemory();
    ++n;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MotionLoopPass);

int64_t nowNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Records when each pass's output write happens and the tick thread's CPU time then.
struct Timing {
  std::mutex mutex;
  std::vector<int64_t> writeNs, cpuNs;
  bool recording = false;
};

class TimingOutput final : public OutputLayer {
 public:
  explicit TimingOutput(Timing& t) : t_(t) {}
  int open(CalibrationRecord&) override { return 0; }
  int write(const Commands&) override {
    const int64_t wall = nowNs(CLOCK_MONOTONIC);
    const int64_t cpu = nowNs(CLOCK_THREAD_CPUTIME_ID);
    std::lock_guard lock(t_.mutex);
    if (t_.recording && t_.writeNs.size() < t_.writeNs.capacity()) {
      t_.writeNs.push_back(wall);
      t_.cpuNs.push_back(cpu);
    }
    return 0;
  }
  int recalibrate() override { return 0; }
  int close() override { return 0; }

 private:
  Timing& t_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void BM_RealLoopLateness(benchmark::State& state) {
  const char* env = std::getenv("KRV_BENCH_LOOP_SECONDS");
  const double seconds = env ? std::atof(env) : 3.0;
  constexpr int64_t kPeriodNs = 10'000'000;

  for (auto _ : state) {
    krv::testkit::TestWorld world;  // private settings and events
    Timing timing;
    timing.writeNs.reserve(size_t(seconds * 100) + 1000);
    timing.cpuNs.reserve(size_t(seconds * 100) + 1000);
    DriverVariant variant;
    variant.name = "bench";
    variant.makeOutput = [&timing] { return std::make_unique<TimingOutput>(timing); };
    MotionDriver driver(variant);
    if (driver.initMotion(10) != 0) {
      state.SkipWithError("initMotion failed");
      return;
    }
    // Wait for the settle of open to come to rest, so the next command starts the timer.
    while (driver.loopTimerRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    {
      std::lock_guard lock(timing.mutex);
      timing.recording = true;
    }
    const int64_t start = nowNs(CLOCK_MONOTONIC);  // the timer's first deadline is one period later
    const int64_t end = start + int64_t(seconds * 1e9);
    double command[6];
    for (int64_t t = start; t < end; t = nowNs(CLOCK_MONOTONIC)) {
      // A pose stream as the motion server sends it: every 20 ms, a slow sine.
      const double v = 0.6 * std::sin(double(t - start) * 1e-9 * 1.3);
      std::fill(command, command + 6, v);
      driver.updateActuators(command);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
      std::lock_guard lock(timing.mutex);
      timing.recording = false;
    }
    driver.closeMotion();

    // Pass k serves deadline start + k periods. After a stall of more than a period the
    // timer runs one late pass and drops the deadlines it missed.
    std::vector<double> lateUs, tickCpuUs;
    int64_t served = 0;
    int missed = 0;
    for (size_t i = 0; i < timing.writeNs.size(); ++i) {
      const int64_t since = timing.writeNs[i] - start;
      const int64_t deadline = served + 1;
      const int64_t late = since - deadline * kPeriodNs;
      lateUs.push_back(double(late) / 1000.0);
      if (late >= kPeriodNs) {
        missed += int(since / kPeriodNs - deadline);
        served = since / kPeriodNs - 1;
      } else {
        served = deadline;
      }
      if (i > 0) tickCpuUs.push_back(double(timing.cpuNs[i] - timing.cpuNs[i - 1]) / 1000.0);
    }
    state.counters["passes"] = double(lateUs.size());
    state.counters["missed"] = missed;
    // Against deadlines counted from just before the command that started the timer: an
    // upper bound, since the timer thread takes its first deadline a little later.
    state.counters["late_median_us"] = percentile(lateUs, 0.5);
    state.counters["late_p99_us"] = percentile(lateUs, 0.99);
    state.counters["late_worst_us"] = percentile(lateUs, 1.0);
    // Against the timer's own grid, placed where the earliest pass ended.
    const double earliest = lateUs.empty() ? 0 : *std::min_element(lateUs.begin(), lateUs.end());
    std::vector<double> gridUs;
    for (double l : lateUs) gridUs.push_back(l - earliest);
    state.counters["grid_offset_us"] = earliest;
    state.counters["grid_median_us"] = percentile(gridUs, 0.5);
    state.counters["grid_p99_us"] = percentile(gridUs, 0.99);
    state.counters["grid_worst_us"] = percentile(gridUs, 1.0);
    state.counters["tick_cpu_median_us"] = percentile(tickCpuUs, 0.5);
    state.counters["tick_cpu_p99_us"] = percentile(tickCpuUs, 0.99);
  }
}
BENCHMARK(BM_RealLoopLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
