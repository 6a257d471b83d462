// Settings store throughput on a store holding about 10,000 values, and flush latency
// while another connection holds a read transaction (the goal: at most 5 ms).
//   build/bin/bench_settings
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testing/test_world.h"

namespace {

// Times reads, writes and flushes against one settings store that the benchmarks share. Each
// benchmark calls world() before its loop; the first such call fills the store with 100 x 100
// values and flushes them, and later calls return at once. Values written by one benchmark
// therefore remain for the next.
constexpr int kGames = 100;
constexpr int kValuesPerGame = 100;

// One populated store for the whole run, removed when the run ends.
krv::testkit::TestWorld& world() {
  static krv::testkit::TestWorld w;
  // A function's statics are set up in the order they are reached, so the store's world exists
  // before this fill runs, and the fill runs once.
  static bool filled = [] {
    for (int g = 0; g < kGames; ++g) {
      std::string key = "Software\\Korvane\\Apps\\Game" + std::to_string(g) + "\\Options";
      for (int v = 0; v < kValuesPerGame; ++v) {
        uint32_t value = uint32_t(v);
        krv::writeSetting(key.c_str(), ("Option" + std::to_string(v)).c_str(), nullptr, &value);
      }
    }
    // Flushed here so that the fill is not carried into the first flush that is timed.
    krv::flushSettings();
    return true;
  }();
  (void)filled;
  return w;
}

void BM_readSetting(benchmark::State& state) {
  world();
  int i = 0;
  for (auto _ : state) {
    // Building the two strings is part of the timed loop. Key and name advance together: i = 205
    // reads Option5 of Game5.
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
    // A pair comes round every 100 iterations with a new number: i = 5 stores 5 in Option5 of
    // Game5, i = 105 stores 105. Repeats within a run thus change the value.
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
    // k restarts while i runs on, so the same 100 names get fresh values: c7 is 7 in the first
    // iteration and 107 in the second. Only the flush is timed.
    for (int k = 0; k < 100; ++k, ++i) {
      uint32_t value = uint32_t(i);
      krv::writeSetting("Software\\Korvane\\Log", ("c" + std::to_string(k)).c_str(), nullptr, &value);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(krv::flushSettings());
  }
}
BENCHMARK(BM_flushSettingsAfter100Writes)->Unit(benchmark::kMillisecond);

// One write and its flush while a reader keeps a transaction open on the same store
// (a slow export or a database browser would). Reports the flush latency's median,
// 99th percentile and maximum in microseconds.
void BM_flushSettingsWithAReaderHoldingATransaction(benchmark::State& state) {
  world();
  sqlite3* reader = nullptr;
  sqlite3_stmt* s = nullptr;
  // BEGIN alone is deferred in SQLite; the read transaction starts with the first step of the
  // SELECT. The statement is left on its row and the transaction open throughout the loop.
  if (sqlite3_open_v2(krv::settingsPath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(reader, "SELECT count(*) FROM vals", -1, &s, nullptr) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_ROW) {
    state.SkipWithError("cannot hold a read transaction");
    sqlite3_close(reader);
    return;
  }
  std::vector<double> micros;
  uint32_t i = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new value each time, so every flush has a change to write.
    ++i;
    krv::writeSetting("Software\\Korvane\\Log", "flushed", nullptr, &i);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    // A failed flush is counted, and its time still enters the figures.
    failures += krv::flushSettings() != 0;
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // Finalized before the close, since sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(s);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 2000 samples this is index 1980, leaving 20 samples from there to the maximum.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
  }
  state.counters["failures"] = failures;
}
BENCHMARK(BM_flushSettingsWithAReaderHoldingATransaction)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
