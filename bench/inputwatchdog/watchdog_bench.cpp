// The watchdog of the real KrvInput, started by activation on a private bus, on the real
// timer, while two other threads keep two cores busy.
//  - Pulsing: a game pulses every 500 ms with a 1000 ms timeout; any reset is a false
//    expiry (aim: none). Runs KRV_WATCHDOG_BENCH_SECONDS (default 10; 120 for the long run).
//  - Stopping: a game stops pulsing; the delay from the end of the first period without a
//    pulse to the game's close request (SIGTERM) is measured, and from the last pulse.
//    The expiry waits 500 ms for the game's answer, so the first is about 500 ms (aim:
//    below 600 ms; the whole reset is within timeout + 600 ms of the missed deadline's
//    period start).
// The game is a child process (sleep) published as the shell's ProcessId.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"

namespace {

using namespace krv;
using namespace krv::input;
using Clock = std::chrono::steady_clock;

constexpr int32_t kTimeoutMs = 1000;
constexpr int kPulseMs = 500;
constexpr const char* kGameLog = "Software\\Korvane\\Log\\bench";

// Two threads that spin until stopped.
class BusyCores {
 public:
  explicit BusyCores(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::unique_ptr<platform::ChildProcess> startGame() {
  std::string error;
  auto game = platform::ChildProcess::start({"sleep", "1000"}, &error);
  if (game) writeDword("Software\\Korvane\\Apps", "ProcessId", static_cast<uint32_t>(game->pid()));
  return game;
}

int benchSeconds() {
  const char* s = std::getenv("KRV_WATCHDOG_BENCH_SECONDS");
  int v = s ? std::atoi(s) : 10;
  return v > 0 ? v : 10;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_PulsingGameIsNeverReset(benchmark::State& state) {
  for (auto _ : state) {
    testing::BusWorld w;
    if (!w.busOk()) {
      state.SkipWithError("no private bus");
      return;
    }
    w.addGame("bench");
    auto game = startGame();
    InputClient client;
    client.Attach("bench", 0, 0);
    BusyCores busy(2);
    client.SetWatchdogTimerTimeout(kTimeoutMs);
    auto start = Clock::now();
    auto next = start;
    double worstGapMs = 0;
    auto last = start;
    while (Clock::now() - start < std::chrono::seconds(benchSeconds())) {
      next += std::chrono::milliseconds(kPulseMs);
      std::this_thread::sleep_until(next);
      client.PulseWatchdog();
      auto now = Clock::now();
      worstGapMs = std::max(worstGapMs, ms(now - last));
      last = now;
      if (game->wait(0).has_value()) break;
    }
    client.DisableWatchdog();
    bool closed = game->wait(0).has_value();
    uint32_t resets = readDword(kGameLog, "Resets", 0);
    state.counters["false_expiries"] = resets;
    state.counters["game_closed"] = closed ? 1 : 0;
    state.counters["seconds"] = benchSeconds();
    state.counters["worst_pulse_gap_ms"] = worstGapMs;
    if (!closed) platform::terminateProcess(game->pid());
    game->wait(5000);
  }
}

void BM_StoppedGameIsReset(benchmark::State& state) {
  for (auto _ : state) {
    testing::BusWorld w;
    if (!w.busOk()) {
      state.SkipWithError("no private bus");
      return;
    }
    w.addGame("bench");
    BusyCores busy(2);
    double worstPastDeadline = 0, worstFromLastPulse = 0;
    int rounds = 5, missed = 0;
    for (int r = 0; r < rounds; ++r) {
      auto game = startGame();
      InputClient client;
      client.Attach("bench", 0, 0);
      client.SetWatchdogTimerTimeout(kTimeoutMs);
      auto armed = Clock::now();  // the period grid starts here (within the call's latency)
      // A few pulses, the last one at a different place in the period each round.
      auto lastPulse = armed;
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPulseMs + 37 * r));
        client.PulseWatchdog();
        lastPulse = Clock::now();
      }
      // The period holding the last pulse ends pulsed; the next one ends unpulsed.
      auto sinceArm = lastPulse - armed;
      auto period = std::chrono::milliseconds(kTimeoutMs);
      auto periodsDone = sinceArm / period + 1;
      auto deadline = armed + period * (periodsDone + 1);
      std::optional<int> code = game->wait(10000);
      auto closedAt = Clock::now();
      if (!code) {
        ++missed;
        platform::terminateProcess(game->pid());
        game->wait(5000);
        continue;
      }
      worstPastDeadline = std::max(worstPastDeadline, ms(closedAt - deadline));
      worstFromLastPulse = std::max(worstFromLastPulse, ms(closedAt - lastPulse));
    }
    state.counters["rounds"] = rounds;
    state.counters["not_reset"] = missed;
    state.counters["worst_ms_past_missed_deadline"] = worstPastDeadline;
    state.counters["worst_ms_from_last_pulse"] = worstFromLastPulse;
    state.counters["resets_counted"] = readDword(kGameLog, "Resets", 0);
  }
}

BENCHMARK(BM_PulsingGameIsNeverReset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StoppedGameIsReset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
