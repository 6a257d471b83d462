// Motion driver benchmarks.
//  BM_MotionLoopPass     CPU time of one loop pass over six moving actuators.
//  BM_RealLoopLateness   the real driver loop at 10 ms on the system clock: how late each
//                        pass ends (its output write) after its deadline; the median,
//                        99th percentile and worst, and the CPU time of a whole tick
//                        (wake-up, pass, output, timer bookkeeping). pm_qos:0 runs without
//                        the CPU latency request, pm_qos:1 with the driver's own request
//                        (/dev/cpu_dma_latency held at 0 while moving; needs root, else
//                        pm_qos_held is 0 and the figures are those without).
//  BM_Cyclictest         the same figures from cyclictest (package rt-tests) on one thread
//                        at the loop's period and priority, for comparison: pm_qos:0 with
//                        --laptop (no latency request), pm_qos:1 as cyclictest runs by
//                        default (it holds /dev/cpu_dma_latency at 0). Skipped without it.
//                        Each runs KRV_BENCH_LOOP_SECONDS seconds (default 3; 60 for the full
//                        measurement). Load the machine yourself to measure under load.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/motion_loop.h"
#include "platform/cpu_latency.h"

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

double benchSeconds() {
  const char* env = std::getenv("KRV_BENCH_LOOP_SECONDS");
  return env ? std::atof(env) : 3.0;
}

constexpr int64_t kPeriodNs = 10'000'000;

void BM_RealLoopLateness(benchmark::State& state) {
  const double seconds = benchSeconds();
  const bool withRequest = state.range(0) != 0;

  for (auto _ : state) {
    krv::testkit::TestWorld world;  // private settings and events
    Timing timing;
    timing.writeNs.reserve(size_t(seconds * 100) + 1000);
    timing.cpuNs.reserve(size_t(seconds * 100) + 1000);
    DriverVariant variant;
    variant.name = "bench";
    variant.makeOutput = [&timing] { return std::make_unique<TimingOutput>(timing); };
    DriverEnvironment environment;
    std::shared_ptr<krv::platform::CpuLatencyRequest> request;
    if (withRequest)
      request = krv::platform::makeCpuLatencyRequest();
    else
      request = std::make_shared<krv::platform::RecordingCpuLatency>();  // asks the system for nothing
    environment.cpuLatency = request;
    MotionDriver driver(variant, environment);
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
    // The command below starts the loop's timer, whose first tick is due one period
    // after it starts: deadlines are counted from here.
    const int64_t start = nowNs(CLOCK_MONOTONIC);
    const int64_t end = start + int64_t(seconds * 1e9);
    double command[6];
    bool held = false;
    for (int64_t t = start; t < end; t = nowNs(CLOCK_MONOTONIC)) {
      // A pose stream as the motion server sends it: every 20 ms, a slow sine.
      const double v = 0.6 * std::sin(double(t - start) * 1e-9 * 1.3);
      std::fill(command, command + 6, v);
      driver.updateActuators(command);
      held = held || (withRequest && request->held());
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
    state.counters["pm_qos_held"] = held ? 1 : 0;
    state.counters["passes"] = double(lateUs.size());
    state.counters["missed"] = missed;
    state.counters["late_first_us"] = lateUs.empty() ? 0 : lateUs.front();
    state.counters["late_median_us"] = percentile(lateUs, 0.5);
    state.counters["late_p99_us"] = percentile(lateUs, 0.99);
    state.counters["late_worst_us"] = percentile(lateUs, 1.0);
    // Against the timer's own grid, placed where the earliest pass ended (a lower bound).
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
BENCHMARK(BM_RealLoopLateness)->ArgName("pm_qos")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Percentile of a latency histogram (bucket in microseconds -> count); overflows count
// as `overflowUs`.
double histogramPercentile(const std::map<int, long>& histogram, long overflows, int overflowUs, double p) {
  long total = overflows;
  for (const auto& [us, n] : histogram) total += n;
  if (total == 0) return 0;
  const long rank = std::max(1L, long(std::ceil(p * double(total))));
  long seen = 0;
  for (const auto& [us, n] : histogram) {
    seen += n;
    if (seen >= rank) return us;
  }
  return overflowUs;
}

void BM_Cyclictest(benchmark::State& state) {
  const double seconds = benchSeconds();
  const bool withRequest = state.range(0) != 0;
  if (std::system("command -v cyclictest >/dev/null 2>&1") != 0) {
    state.SkipWithError("cyclictest is not installed (package rt-tests)");
    return;
  }
  for (auto _ : state) {
    // One thread at the loop's period and priority; a histogram of 1 us buckets.
    constexpr int kHistogramUs = 20000;
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "cyclictest -q -D %d -i 10000 -t 1 -p 99 -h %d%s 2>&1",
                  std::max(1, int(std::lround(seconds))), kHistogramUs, withRequest ? "" : " --laptop");
    std::FILE* out = popen(cmd, "r");
    if (!out) {
      state.SkipWithError("cyclictest cannot be started");
      return;
    }
    std::map<int, long> histogram;
    long overflows = 0, maxUs = 0;
    bool held = false;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
      int us = 0;
      long n = 0;
      if (std::sscanf(line, "%d %ld", &us, &n) == 2 && line[0] != '#') {
        if (n > 0) histogram[us] += n;
      } else if (std::sscanf(line, "# Histogram Overflows: %ld", &n) == 1) {
        overflows = n;
      } else if (std::sscanf(line, "# Max Latencies: %ld", &n) == 1) {
        maxUs = n;
      } else if (std::string(line).find("/dev/cpu_dma_latency set to 0") != std::string::npos) {
        held = true;
      }
    }
    const int rc = pclose(out);
    if (rc != 0 || (histogram.empty() && overflows == 0)) {
      state.SkipWithError("cyclictest failed (it needs the right to real-time scheduling)");
      return;
    }
    long total = overflows;
    for (const auto& [us, n] : histogram) total += n;
    state.counters["pm_qos_held"] = held ? 1 : 0;
    state.counters["passes"] = double(total);
    state.counters["late_median_us"] = histogramPercentile(histogram, overflows, int(maxUs), 0.5);
    state.counters["late_p99_us"] = histogramPercentile(histogram, overflows, int(maxUs), 0.99);
    state.counters["late_worst_us"] = double(maxUs);
  }
}
BENCHMARK(BM_Cyclictest)->ArgName("pm_qos")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
