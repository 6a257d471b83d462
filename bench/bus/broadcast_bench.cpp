// Cost of a broadcast to the sender, and the time until a subscriber in the same
// process has it (waiting in next(), or in poll() on its descriptor), on a private bus.
#include <benchmark/benchmark.h>
#include <poll.h>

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

// As a game's loop waits for it: poll() on the subscription's descriptor, then the
// message taken without waiting.
void BM_BroadcastToADescriptorLoop(benchmark::State& state) {
  krv::testkit::TestWorld world;
  krv::testkit::PrivateBus bus;
  auto sub = krv::BroadcastSubscription::create();
  if (!bus.ok() || !sub || sub->readyFd() < 0) return state.SkipWithError("no private bus");
  for (auto _ : state) {
    krv::broadcastMessage(krv::KRV_COIN_MSG, 1, 1);
    pollfd p{sub->readyFd(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || !sub->next(0)) return state.SkipWithError("lost");
  }
}
BENCHMARK(BM_BroadcastToADescriptorLoop)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
