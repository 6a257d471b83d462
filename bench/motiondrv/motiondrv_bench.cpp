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
//  BM_LoopBesideCyclictest
//                        the fair comparison: KRV_BENCH_LOOP_ROUNDS rounds (default 1) of
//                        KRV_BENCH_LOOP_SECONDS each for the loop and for cyclictest, the two
//                        interleaved in slices of KRV_BENCH_LOOP_SLICE_SECONDS (default 5; the
//                        order alternates per slice), both at SCHED_FIFO 99
//                        with the CPU latency request, pinned to one CPU (KRV_BENCH_LOOP_CPU,
//                        default the last one; the programs' other threads kept off it) while
//                        two processes keep two other CPUs busy.
//                        Per round: worst, p99.9 and p99 of both, the ratios, the loop thread's
//                        page faults, the load average, and whether the aim (the loop's worst
//                        at most cyclictest's worst) was met; then the loop's lateness split
//                        into its wake-up (deadline to the thread running again, as cyclictest
//                        measures) and its work (wake-up to the output write), from the times
//                        the timer gives its tick. Needs root and rt-tests.
//                        KRV_BENCH_LOOP_CONTROL=1 puts a second cyclictest in the loop's place:
//                        how often the aim holds between two equal programs on this machine.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/anchored.h"
#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/motion_loop.h"
#include "platform/cpu_latency.h"
#include "platform/periodic_timer.h"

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

// ---- the loop beside cyclictest, interleaved -------------------------------------

// A process that keeps one CPU busy until it is killed.
pid_t startBusyProcess(int cpu) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  volatile uint64_t n = 0;
  for (;;) n = n + 1;
}

void stopBusyProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The CPUs this process may run on, in order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

std::string loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  char line[128] = {};
  const bool ok = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!ok) return "?";
  std::string s(line);
  // The three averages only.
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = s.find(' ', end + 1);
  return s.substr(0, end);
}

// Minor and major page faults of one thread of this process so far.
std::pair<long, long> threadFaults(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return {-1, -1};
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  // Fields after the command's closing parenthesis: state(3) ... minflt(10) cminflt majflt(12).
  size_t at = s.rfind(')');
  if (at == std::string::npos) return {-1, -1};
  long values[16] = {};
  int field = 3;
  const char* p = s.c_str() + at + 2;
  while (*p && field <= 12) {
    const char* next = std::strchr(p, ' ');
    if (field >= 10) values[field] = std::atol(p);
    if (!next) break;
    p = next + 1;
    ++field;
  }
  return {values[10], values[12]};
}

// Per pass, recorded on the loop thread without a lock: the deadline and wake-up the
// timer gives its tick, and the output write. The first pass of each loop thread pins
// it to the measured CPU.
struct PinnedTiming {
  int cpu = 0;
  std::vector<int64_t> deadlineNs, wokeNs, writeNs;
  std::atomic<size_t> count{0};
  std::atomic<bool> recording{false};
  std::atomic<pid_t> loopTid{0};
};

class PinnedTimingOutput final : public OutputLayer {
 public:
  explicit PinnedTimingOutput(PinnedTiming& t) : t_(t) {}
  int open(CalibrationRecord&) override { return 0; }
  int write(const Commands&) override {
    const int64_t wall = nowNs(CLOCK_MONOTONIC);
    thread_local bool pinned = false;  // each new loop thread starts unpinned
    if (!pinned) {
      pinned = true;
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(t_.cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
      t_.loopTid = pid_t(syscall(SYS_gettid));
    }
    if (t_.recording.load(std::memory_order_acquire)) {
      const size_t i = t_.count.load(std::memory_order_relaxed);
      if (i < t_.writeNs.size()) {
        const krv::platform::TickTiming& tick = krv::platform::currentTickTiming();
        t_.deadlineNs[i] = tick.deadlineNs;
        t_.wokeNs[i] = tick.wokeNs;
        t_.writeNs[i] = wall;
        t_.count.store(i + 1, std::memory_order_release);
      }
    }
    return 0;
  }
  int recalibrate() override { return 0; }
  int close() override { return 0; }

 private:
  PinnedTiming& t_;
};

struct LoopRound {
  krv::bench::Samples lateUs;  // deadline to the output write: wakeUs + workUs
  krv::bench::Samples wakeUs;  // deadline to the loop thread running again (what cyclictest measures)
  krv::bench::Samples workUs;  // wake-up to the output write: the tick's own work
  size_t worstPass = 0;  // which pass was the latest (0: the first of the new loop thread)
  double worstPassWakeUs = 0, worstPassWorkUs = 0;
  // The worst wake-up of each loop thread's first two passes (the first runs before the
  // thread is pinned, the second just after it moved) and of all its later passes.
  double startWakeWorstUs = 0, laterWakeWorstUs = 0;
  long minorFaults = -1, majorFaults = -1;
  bool ok = false;
};

// The real driver's loop for `seconds`, fed a pose stream every 20 ms as the motion
// server sends it; lateness of each pass's output write after its deadline.
// The CPUs of `cpus` but `cpu`, as a set and as cyclictest's list.
cpu_set_t cpusBut(const std::vector<int>& cpus, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus)
    if (c != cpu) CPU_SET(c, &set);
  return set;
}

std::string cpuList(const std::vector<int>& cpus, int but) {
  std::string list;
  for (int c : cpus)
    if (c != but) list += (list.empty() ? "" : ",") + std::to_string(c);
  return list;
}

// The measuring program's other threads (here the command sender and the driver's
// control thread, for cyclictest its main thread) stay off the measured CPU.
class OffTheMeasuredCpu {
 public:
  OffTheMeasuredCpu(const std::vector<int>& cpus, int cpu) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    const cpu_set_t others = cpusBut(cpus, cpu);
    sched_setaffinity(0, sizeof others, &others);
  }
  ~OffTheMeasuredCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

LoopRound measureLoop(double seconds, int cpu, const std::vector<int>& cpus) {
  LoopRound round;
  OffTheMeasuredCpu off(cpus, cpu);  // threads made from here on inherit it; the loop's pins itself
  krv::testkit::TestWorld world;  // private settings and events
  PinnedTiming timing;
  timing.cpu = cpu;
  const size_t capacity = size_t(seconds * 100) + 1000;
  timing.deadlineNs.assign(capacity, 0);
  timing.wokeNs.assign(capacity, 0);
  timing.writeNs.assign(capacity, 0);
  DriverVariant variant;
  variant.name = "bench";
  variant.makeOutput = [&timing] { return std::make_unique<PinnedTimingOutput>(timing); };
  DriverEnvironment environment;
  environment.cpuLatency = krv::platform::makeCpuLatencyRequest();  // as the driver runs: held while moving
  MotionDriver driver(variant, environment);
  if (driver.initMotion(10) != 0) return round;
  while (driver.loopTimerRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  timing.recording = true;
  const int64_t start = nowNs(CLOCK_MONOTONIC);
  const int64_t end = start + int64_t(seconds * 1e9);
  double command[6];
  std::pair<long, long> faultsAtStart{-1, -1};
  for (int64_t t = start; t < end; t = nowNs(CLOCK_MONOTONIC)) {
    const double v = 0.6 * std::sin(double(t - start) * 1e-9 * 1.3);
    std::fill(command, command + 6, v);
    driver.updateActuators(command);
    // Faults from the second second on: the first passes of a new thread fault in its stack.
    if (faultsAtStart.first < 0 && t - start > 1'000'000'000 && timing.loopTid != 0)
      faultsAtStart = threadFaults(timing.loopTid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  timing.recording = false;
  const auto faultsAtEnd = timing.loopTid != 0 ? threadFaults(timing.loopTid) : std::pair<long, long>{-1, -1};
  if (faultsAtStart.first >= 0 && faultsAtEnd.first >= 0) {
    round.minorFaults = faultsAtEnd.first - faultsAtStart.first;
    round.majorFaults = faultsAtEnd.second - faultsAtStart.second;
  }
  driver.closeMotion();

  // Each pass against the deadline its timer served (after a stall the timer runs one
  // late pass and drops the deadlines it missed).
  const size_t n = timing.count.load(std::memory_order_acquire);
  round.lateUs.reserve(n);
  round.wakeUs.reserve(n);
  round.workUs.reserve(n);
  int64_t worstNs = INT64_MIN;
  for (size_t i = 0; i < n; ++i) {
    if (timing.deadlineNs[i] == 0) continue;  // a write outside a timer tick (none while moving)
    const int64_t late = timing.writeNs[i] - timing.deadlineNs[i];
    const int64_t wake = timing.wokeNs[i] - timing.deadlineNs[i];
    const int64_t work = timing.writeNs[i] - timing.wokeNs[i];
    round.lateUs.add(double(late) / 1000.0);
    round.wakeUs.add(double(wake) / 1000.0);
    round.workUs.add(double(work) / 1000.0);
    double& part = i < 2 ? round.startWakeWorstUs : round.laterWakeWorstUs;
    part = std::max(part, double(wake) / 1000.0);
    if (late > worstNs) {
      worstNs = late;
      round.worstPass = i;
      round.worstPassWakeUs = double(wake) / 1000.0;
      round.worstPassWorkUs = double(work) / 1000.0;
    }
  }
  round.ok = n > 0;
  return round;
}

struct CyclictestRound {
  krv::bench::Samples lateUs;
  double worstUs = 0;
  bool ok = false;
};

// cyclictest on one thread at the loop's period, policy and priority, pinned to `cpu`,
// memory locked, with its default CPU latency request.
CyclictestRound measureCyclictest(double seconds, int cpu, const std::vector<int>& cpus) {
  CyclictestRound round;
  constexpr int kHistogramUs = 20000;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "cyclictest -q -m -D %d -i 10000 -t 1 -a %d --mainaffinity=%s --policy=fifo -p 99 -h %d 2>&1",
                std::max(1, int(std::lround(seconds))), cpu, cpuList(cpus, cpu).c_str(), kHistogramUs);
  std::FILE* out = popen(cmd, "r");
  if (!out) return round;
  std::map<int, long> histogram;
  long overflows = 0, maxUs = 0;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    int us = 0;
    long n = 0;
    if (line[0] != '#' && std::sscanf(line, "%d %ld", &us, &n) == 2) {
      if (n > 0) histogram[us] += n;
    } else if (std::sscanf(line, "# Histogram Overflows: %ld", &n) == 1) {
      overflows = n;
    } else if (std::sscanf(line, "# Max Latencies: %ld", &n) == 1) {
      maxUs = n;
    }
  }
  if (pclose(out) != 0 || (histogram.empty() && overflows == 0)) return round;
  for (const auto& [us, n] : histogram)
    for (long k = 0; k < n; ++k) round.lateUs.add(double(us));
  for (long k = 0; k < overflows; ++k) round.lateUs.add(double(maxUs));
  round.worstUs = double(maxUs);
  round.ok = true;
  return round;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_LoopBesideCyclictest(benchmark::State& state) {
  const double seconds = benchSeconds();
  const char* roundsEnv = std::getenv("KRV_BENCH_LOOP_ROUNDS");
  const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 1);
  const char* sliceEnv = std::getenv("KRV_BENCH_LOOP_SLICE_SECONDS");
  const double sliceSeconds = std::max(1.0, sliceEnv ? std::atof(sliceEnv) : 5.0);
  const char* controlEnv = std::getenv("KRV_BENCH_LOOP_CONTROL");
  const bool control = controlEnv && std::atoi(controlEnv) != 0;
  if (std::system("command -v cyclictest >/dev/null 2>&1") != 0) {
    state.SkipWithError("cyclictest is not installed (package rt-tests)");
    return;
  }
  const std::vector<int> cpus = allowedCpus();
  if (cpus.size() < 3) {
    state.SkipWithError("needs three CPUs (two busy, one measured)");
    return;
  }
  const char* cpuEnv = std::getenv("KRV_BENCH_LOOP_CPU");
  const int cpu = cpuEnv ? std::atoi(cpuEnv) : cpus.back();
  std::vector<int> busyCpus;
  for (int c : cpus)
    if (c != cpu && busyCpus.size() < 2) busyCpus.push_back(c);

  for (auto _ : state) {
    std::printf(
        "loop beside cyclictest: %d round(s) of %.0f s each (in slices of about %.0f s, alternating), SCHED_FIFO 99 on "
        "CPU %d, CPUs %d and %d busy\n",
        rounds, seconds, sliceSeconds, cpu, busyCpus[0], busyCpus[1]);
    if (control) std::printf("control: cyclictest in the loop's place (how often the aim holds between equals)\n");
    int met = 0;
    double worstRatioMax = 0;
    for (int r = 0; r < rounds; ++r) {
      const std::string loadBefore = loadAverage();
      const pid_t busyA = startBusyProcess(busyCpus[0]);
      const pid_t busyB = startBusyProcess(busyCpus[1]);
      // The round's time in slices, the two alternating, so both see the same load.
      LoopRound loop;
      CyclictestRound cyclic;
      loop.ok = cyclic.ok = true;
      const int slices = std::max(1, int(std::lround(seconds / sliceSeconds)));
      const double slice = seconds / slices;
      auto addLoop = [&] {
        LoopRound part;
        if (control) {  // a second cyclictest in the loop's place
          CyclictestRound stand = measureCyclictest(slice, cpu, cpus);
          part.ok = stand.ok;
          part.lateUs = stand.lateUs;
        } else {
          part = measureLoop(slice, cpu, cpus);
        }
        loop.ok = loop.ok && part.ok;
        if (part.lateUs.at(1.0) > loop.lateUs.at(1.0) || loop.lateUs.size() == 0) {
          loop.worstPass = loop.lateUs.size() + part.worstPass;
          loop.worstPassWakeUs = part.worstPassWakeUs;
          loop.worstPassWorkUs = part.worstPassWorkUs;
        }
        loop.startWakeWorstUs = std::max(loop.startWakeWorstUs, part.startWakeWorstUs);
        loop.laterWakeWorstUs = std::max(loop.laterWakeWorstUs, part.laterWakeWorstUs);
        part.lateUs.forEach([&](double v) { loop.lateUs.add(v); });
        part.wakeUs.forEach([&](double v) { loop.wakeUs.add(v); });
        part.workUs.forEach([&](double v) { loop.workUs.add(v); });
        if (part.minorFaults >= 0) {
          loop.minorFaults = std::max(0L, loop.minorFaults) + part.minorFaults;
          loop.majorFaults = std::max(0L, loop.majorFaults) + part.majorFaults;
        }
      };
      auto addCyclictest = [&] {
        CyclictestRound part = measureCyclictest(slice, cpu, cpus);
        cyclic.ok = cyclic.ok && part.ok;
        cyclic.worstUs = std::max(cyclic.worstUs, part.worstUs);
        part.lateUs.forEach([&](double v) { cyclic.lateUs.add(v); });
      };
      for (int k = 0; k < slices; ++k) {
        if ((r + k) % 2 == 0) {
          addLoop();
          addCyclictest();
        } else {
          addCyclictest();
          addLoop();
        }
      }
      stopBusyProcess(busyA);
      stopBusyProcess(busyB);
      if (!loop.ok || !cyclic.ok) {
        state.SkipWithError(!loop.ok ? "the loop did not run" : "cyclictest failed (it needs real-time scheduling)");
        return;
      }
      const double loopWorst = loop.lateUs.at(1.0);
      const bool aim = loopWorst <= cyclic.worstUs;
      met += aim ? 1 : 0;
      worstRatioMax = std::max(worstRatioMax, ratio(loopWorst, cyclic.worstUs));
      std::printf(
          "round %d (%s first in odd slices; load %s): loop worst %.0f (pass %zu) p99.9 %.0f p99 %.0f us (%zu passes, faults %ld "
          "minor %ld major) | cyclictest worst %.0f p99.9 %.0f p99 %.0f us (%zu) | ratio worst %.2fx p99.9 %.2fx p99 %.2fx | "
          "aim loop worst <= cyclictest worst: %s\n",
          r + 1, r % 2 == 0 ? "loop" : "cyclictest", loadBefore.c_str(), loopWorst, loop.worstPass, loop.lateUs.at(0.999),
          loop.lateUs.p99(), loop.lateUs.size(), loop.minorFaults, loop.majorFaults, cyclic.worstUs,
          cyclic.lateUs.at(0.999), cyclic.lateUs.p99(), cyclic.lateUs.size(), ratio(loopWorst, cyclic.worstUs),
          ratio(loop.lateUs.at(0.999), cyclic.lateUs.at(0.999)), ratio(loop.lateUs.p99(), cyclic.lateUs.p99()),
          aim ? "met" : "NOT met");
      if (!control) {
        // Where the loop's lateness goes: the wake-up (as cyclictest measures it) and the work.
        std::printf(
            "  split: wake-up worst %.1f p99.9 %.1f p99 %.1f us (ratio to cyclictest worst %.2fx p99.9 %.2fx p99 %.2fx) | "
            "work worst %.1f p99.9 %.1f p99 %.1f p50 %.1f us | latest pass: wake-up %.1f work %.1f us | worst wake-up "
            "in a loop thread's first two passes %.1f, in its later ones %.1f us\n",
            loop.wakeUs.at(1.0), loop.wakeUs.at(0.999), loop.wakeUs.p99(), ratio(loop.wakeUs.at(1.0), cyclic.worstUs),
            ratio(loop.wakeUs.at(0.999), cyclic.lateUs.at(0.999)), ratio(loop.wakeUs.p99(), cyclic.lateUs.p99()),
            loop.workUs.at(1.0), loop.workUs.at(0.999), loop.workUs.p99(), loop.workUs.p50(), loop.worstPassWakeUs,
            loop.worstPassWorkUs, loop.startWakeWorstUs, loop.laterWakeWorstUs);
      }
      std::fflush(stdout);
    }
    std::printf("aim met in %d of %d rounds (load now %s)\n", met, rounds, loadAverage().c_str());
    state.counters["rounds"] = rounds;
    state.counters["rounds_met"] = met;
    state.counters["worst_ratio_max"] = worstRatioMax;
  }
}
BENCHMARK(BM_LoopBesideCyclictest)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
