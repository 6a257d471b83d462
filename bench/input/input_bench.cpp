// GetJoyInfo round trip from a client through the bus to the real KrvInput (started by
// activation on a private bus with the scripted test driver): median and 99th
// percentile over 10,000 calls, with the machine otherwise idle and with two cores kept
// busy by two `yes > /dev/null` processes this benchmark starts and stops itself.
#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/bus.h"
#include "platform/process.h"

namespace {

using krv::input::InputClient;

constexpr int kCalls = 10000;

void roundTrips(benchmark::State& state, int busyCores, bool joyInfo) {
  krv::input::testing::BusWorld world;
  if (!world.busOk()) {
    state.SkipWithError("no private bus");
    return;
  }
  InputClient client;
  client.GetJoyInfo();  // activation and first poll out of the measurement

  std::vector<std::unique_ptr<krv::platform::ChildProcess>> hogs;
  for (int i = 0; i < busyCores; ++i) {
    std::string error;
    auto p = krv::platform::ChildProcess::start({"/bin/sh", "-c", "exec yes > /dev/null"}, &error);
    if (p) hogs.push_back(std::move(p));
  }

  std::vector<double> us;
  us.reserve(kCalls);
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = joyInfo ? client.GetJoyInfo() : krv::input::JoyReading{client.GetNumCoins(), 0, 0, 0, 0};
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(r);
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  for (auto& p : hogs) {
    krv::platform::terminateProcess(p->pid());
    p->wait(2000);
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  state.counters["busy_cores"] = busyCores;
}

void BM_GetJoyInfoRoundTrip_Idle(benchmark::State& s) { roundTrips(s, 0, true); }
void BM_GetJoyInfoRoundTrip_TwoCoresBusy(benchmark::State& s) { roundTrips(s, 2, true); }
// The bare cost of a call through the bus, for comparison: a getter that only reads a field.
void BM_GetNumCoinsRoundTrip_Idle(benchmark::State& s) { roundTrips(s, 0, false); }

// The floor: one hop to the bus daemon and back (a call to a server is two hops each way).
void BM_DaemonPingRoundTrip_Idle(benchmark::State& state) {
  krv::input::testing::BusWorld world;
  std::string error;
  auto connection = krv::platform::connectBus(&error);
  if (!world.busOk() || !connection) {
    state.SkipWithError("no private bus");
    return;
  }
  auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      daemon->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
      auto t1 = std::chrono::steady_clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

BENCHMARK(BM_GetJoyInfoRoundTrip_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetJoyInfoRoundTrip_TwoCoresBusy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNumCoinsRoundTrip_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaemonPingRoundTrip_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
