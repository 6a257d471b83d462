// Settings store throughput on a store holding about 10,000 values.
//   build/bin/bench_settings
#include <benchmark/benchmark.h>

#include <string>

#include "common/settings.h"
#include "common/testing/test_world.h"

namespace {

constexpr int kGames = 100;
constexpr int kValuesPerGame = 100;

// One populated store for the whole run.
krv::testkit::TestWorld& world() {
  static krv::testkit::TestWorld* w = [] {
    auto* tw = new krv::testkit::TestWorld;
    for (int g = 0; g < kGames; ++g) {
      std::string key = "Software\\Korvane\\Apps\\Game" + std::to_string(g) + "\\Options";
      for (int v = 0; v < kValuesPerGame; ++v) {
        uint32_t value = uint32_t(v);
        krv::writeSetting(key.c_str(), ("Option" + std::to_string(v)).c_str(), nullptr, &value);
      }
    }
    krv::flushSettings();
    return tw;
  }();
  return *w;
}

void BM_readSetting(benchmark::State& state) {
  world();
  int i = 0;
  for (auto _ : state) {
    std::string key = "Software\\Korvane\\Apps\\Game" + std::to_string(i % kGames) + "\\Options";
    std::string name = "Option" + std::to_string(i % kValuesPerGame);
    uint32_t out = 0;
    benchmark::DoNotOptimize(krv::readSetting(key.c_str(), name.c_str(), nullptr, &out));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_readSetting);

void BM_writeSetting(benchmark::State& state) {
  world();
  int i = 0;
  for (auto _ : state) {
    std::string key = "Software\\Korvane\\Apps\\Game" + std::to_string(i % kGames) + "\\Options";
    std::string name = "Option" + std::to_string(i % kValuesPerGame);
    uint32_t value = uint32_t(i);
    benchmark::DoNotOptimize(krv::writeSetting(key.c_str(), name.c_str(), nullptr, &value));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_writeSetting);

void BM_flushSettingsAfter100Writes(benchmark::State& state) {
  world();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 100; ++k, ++i) {
      uint32_t value = uint32_t(i);
      krv::writeSetting("Software\\Korvane\\Log", ("c" + std::to_string(k)).c_str(), nullptr, &value);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(krv::flushSettings());
  }
}
BENCHMARK(BM_flushSettingsAfter100Writes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
