// Cost of a broadcast to the sender, and the time until a subscriber in the same
// process has it, on a private bus.
#include <benchmark/benchmark.h>

#include "common/broadcast.h"
#include "common/system_names.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"

namespace {

void BM_BroadcastCallNoSubscriber(benchmark::State& state) {
  krv::testkit::TestWorld world;
  krv::testkit::PrivateBus bus;
  if (!bus.ok()) return state.SkipWithError("no private bus");
  for (auto _ : state) benchmark::DoNotOptimize(krv::broadcastMessage(krv::KRV_COIN_MSG, 1, 1));
}
BENCHMARK(BM_BroadcastCallNoSubscriber)->Iterations(200);

void BM_BroadcastToSubscriber(benchmark::State& state) {
  krv::testkit::TestWorld world;
  krv::testkit::PrivateBus bus;
  auto sub = krv::BroadcastSubscription::create();
  if (!bus.ok() || !sub) return state.SkipWithError("no private bus");
  for (auto _ : state) {
    krv::broadcastMessage(krv::KRV_COIN_MSG, 1, 1);
    if (!sub->next(5000)) return state.SkipWithError("lost");
  }
}
BENCHMARK(BM_BroadcastToSubscriber)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
