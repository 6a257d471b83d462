// How long destroying a link object takes: a game or the console ends its KrvNet at every
// exit, and its threads must stop at once. On a veth interface of the process's own
// network namespace (root), so the socket and the receive thread run as on a cabinet;
// without an interface only the ticker runs, for comparison.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "link/krv_net.h"

namespace {

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A private namespace with one veth end at 10.9.0.1/24: nothing leaves the namespace.
bool privateInterface() {
  static const bool made = unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up") &&
                           sh("ip link add krvb0 type veth peer name krvb1") && sh("ip addr add 10.9.0.1/24 dev krvb0") &&
                           sh("ip link set krvb1 up") && sh("ip link set krvb0 up");
  return made;
}

void destroyTimes(benchmark::State& state, bool withInterface) {
  if (withInterface && !privateInterface()) {
    state.SkipWithError("cannot create a private network namespace (needs root)");
    return;
  }
  krv::testkit::TestWorld world;
  if (!withInterface) krv::writeText(krv::kRootKey, "KrvNetInterface", "192.0.2.77");  // no interface has it
  double worst = 0;
  int run = 0;
  for (auto _ : state) {
    auto net = std::make_unique<KrvNet>();
    if ((net->startCode() == 0) != withInterface) {
      state.SkipWithError("the link object did not start as expected");
      return;
    }
    // A while in use, as in a game, so that every thread is in its wait when it ends; the
    // time in use varies, so the end falls at every point of a thread's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + (37 * run++) % 100));
    const auto start = std::chrono::steady_clock::now();
    net.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
  }
  state.counters["worst_ms"] = worst * 1000;
}

void BM_KrvNetDestructionWithInterface(benchmark::State& state) { destroyTimes(state, true); }
void BM_KrvNetDestructionWithoutInterface(benchmark::State& state) { destroyTimes(state, false); }

BENCHMARK(BM_KrvNetDestructionWithInterface)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_KrvNetDestructionWithoutInterface)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
