// The game client libraries' own cost: KrvInputGetJoyInfo and KrvMotionSetPositionParams
// against the same calls made with the bus proxies directly, on the real servers of a
// private bus (input test driver, mdi_none motion driver), in one run. The two ways
// alternate in blocks of 1,000 calls so that drift of the machine hits both alike;
// overhead_pct compares the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "demo/game/tests/cabinet_world.h"
#include "input/client/input_client.h"
#include "korvane/krv_input_api.h"
#include "korvane/krv_motion_api.h"
#include "motion/client/motion_client.h"

namespace {

constexpr int kBlocks = 10;
constexpr int kBlockCalls = 1000;

struct Timings {
  std::vector<double> direct, library;  // microseconds per call
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double percentile99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 99 / 100];
}

void timeBlock(std::vector<double>& out, const std::function<void()>& call) {
  for (int i = 0; i < kBlockCalls; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    call();
    auto t1 = std::chrono::steady_clock::now();
    out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
}

void report(benchmark::State& state, const Timings& t) {
  const double d = median(t.direct), l = median(t.library);
  state.counters["proxy_median_us"] = d;
  state.counters["library_median_us"] = l;
  state.counters["proxy_p99_us"] = percentile99(t.direct);
  state.counters["library_p99_us"] = percentile99(t.library);
  state.counters["overhead_pct"] = (l - d) / d * 100.0;
}

void BM_GetJoyInfo_LibraryAgainstProxy(benchmark::State& state) {
  krv::demo::testing::CabinetWorld world("bench");
  if (!world.busOk()) {
    state.SkipWithError("no private bus");
    return;
  }
  krv::input::InputClient proxy;
  if (KrvInputAttach("", 0, 0) != 0) {
    state.SkipWithError("the library cannot connect");
    return;
  }
  KrvInputJoyBlock block;
  proxy.GetJoyInfo();  // activation and first poll out of the measurement
  KrvInputGetJoyInfo(&block);
  Timings t;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      timeBlock(t.direct, [&] { benchmark::DoNotOptimize(proxy.GetJoyInfo()); });
      timeBlock(t.library, [&] {
        KrvInputGetJoyInfo(&block);
        benchmark::DoNotOptimize(block);
      });
    }
  }
  KrvInputDetach();
  report(state, t);
}

void BM_SetPositionParams_LibraryAgainstProxy(benchmark::State& state) {
  krv::demo::testing::CabinetWorld world("bench");
  if (!world.busOk()) {
    state.SkipWithError("no private bus");
    return;
  }
  // The motion server attached for the game with the driver that moves nothing.
  krv::writeText(krv::kRootKey, "MotionDrv", krv::testkit::buildLibDir() + "/mdi_none.so");
  krv::motion::MotionClient proxy;
  proxy.Attach("bench", 0, 0);
  if (KrvMotionInit() != 1) {
    state.SkipWithError("the library cannot connect");
    return;
  }
  const float position[3] = {0.01f, 0, 0}, orientation[3] = {0, 0.02f, 0};
  Timings t;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      timeBlock(t.direct, [&] { proxy.SetPosition(position[0], position[1], position[2], orientation[0], orientation[1], orientation[2]); });
      timeBlock(t.library, [&] { KrvMotionSetPositionParams(position, orientation); });
    }
  }
  KrvMotionClose();
  report(state, t);
}

BENCHMARK(BM_GetJoyInfo_LibraryAgainstProxy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPositionParams_LibraryAgainstProxy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
