// SetPosition from a client over the bus to updateMotion in the driver, through the real
// KrvMotion (started by activation on a private bus) with the probe driver: the time from
// the call to the driver's update and to the reply, median and 99th percentile over
// 10,000 calls one millisecond apart; in the same run the bare round trip of a call that
// does no work (GetLastError) as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/motionserver/probe_world.h"
#include "motion/client/motion_client.h"

namespace {

using krv::motion::MotionClient;
using krv::motion::bench::monotonicNs;

constexpr int kCalls = 10000;

double percentile(std::vector<double>& v, int p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

void BM_SetPositionToDriver(benchmark::State& state) {
  krv::motion::bench::ProbeWorld world;
  if (!world.ok()) {
    state.SkipWithError("no private bus or probe file");
    return;
  }
  MotionClient game;
  game.Attach("bench", 0, 0);
  if (game.GetLastError() != 0) {
    state.SkipWithError("the probe driver did not open");
    return;
  }
  auto& probe = world.probe();
  std::vector<double> toDriver, toReply, floor;
  toDriver.reserve(kCalls);
  toReply.reserve(kCalls);
  floor.reserve(kCalls);
  int missing = 0;
  for (auto _ : state) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      const uint32_t before = probe.count.load(std::memory_order_acquire);
      const int64_t t0 = monotonicNs();
      game.SetPosition(float(i % 100) * 1e-4f, 0, 0, 0, 0, 0);
      const int64_t t1 = monotonicNs();
      const uint32_t after = probe.count.load(std::memory_order_acquire);
      if (after == before) {
        ++missing;  // held back by the send rule (not expected without effects)
      } else {
        toDriver.push_back(double(probe.ring[(after - 1) % krv::motion::bench::kProbeRing].ns - t0) / 1000.0);
      }
      toReply.push_back(double(t1 - t0) / 1000.0);
      // The floor: a call the server answers without any work.
      const int64_t f0 = monotonicNs();
      benchmark::DoNotOptimize(game.GetLastError());
      floor.push_back(double(monotonicNs() - f0) / 1000.0);
    }
  }
  state.counters["driver_p50_us"] = percentile(toDriver, 50);
  state.counters["driver_p99_us"] = percentile(toDriver, 99);
  state.counters["reply_p50_us"] = percentile(toReply, 50);
  state.counters["reply_p99_us"] = percentile(toReply, 99);
  state.counters["floor_p50_us"] = percentile(floor, 50);
  state.counters["floor_p99_us"] = percentile(floor, 99);
  state.counters["not_sent"] = missing;
}

BENCHMARK(BM_SetPositionToDriver)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
