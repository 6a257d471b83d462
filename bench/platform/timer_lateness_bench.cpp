// Lateness of the real periodic timer at a 10 ms period: how long after its deadline
// each tick starts. Runs the timer for a few seconds (KRV_BENCH_SECONDS, default 5) at
// normal and at the highest priority and reports median, 99th percentile and worst, in
// microseconds. Deadlines are reconstructed as base + n * period, with the base taken
// from the least late tick, so the figures are lateness relative to the best tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/periodic_timer.h"

using krv::platform::TimerPriority;

namespace {

void BM_PeriodicTimerLateness10ms(benchmark::State& state) {
  const auto priority = state.range(0) ? TimerPriority::Highest : TimerPriority::Normal;
  const int64_t periodNs = 10'000'000;
  const char* env = std::getenv("KRV_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 5;
  const size_t wanted = size_t(seconds) * 100;
  auto& clock = krv::platform::systemClock();
  for (auto _ : state) {
    std::vector<int64_t> at;
    at.reserve(wanted + 1);
    std::mutex m;
    bool gotPriority = false;
    {
      auto timer = krv::platform::startPeriodicTimer(clock, {10, priority}, [&] {
        std::lock_guard lock(m);
        if (at.size() < wanted) at.push_back(clock.monotonicNs());
      });
      gotPriority = timer->gotRequestedPriority();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(m);
        if (at.size() >= wanted) break;
      }
    }
    int64_t base = INT64_MAX;
    for (size_t i = 0; i < at.size(); ++i) base = std::min(base, at[i] - int64_t(i) * periodNs);
    std::vector<double> lateUs;
    for (size_t i = 0; i < at.size(); ++i) lateUs.push_back(double(at[i] - int64_t(i) * periodNs - base) / 1000.0);
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["median_us"] = lateUs[lateUs.size() / 2];
    state.counters["p99_us"] = lateUs[lateUs.size() * 99 / 100];
    state.counters["worst_us"] = lateUs.back();
    state.counters["ticks"] = double(lateUs.size());
    state.counters["got_priority"] = gotPriority ? 1 : 0;
  }
}

BENCHMARK(BM_PeriodicTimerLateness10ms)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
