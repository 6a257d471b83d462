// GetJoyInfo and GetNumCoins round trips from a client through the bus to the real
// KrvInput (started by activation on a private bus with the scripted test driver),
// against the floor of any call to that server in the same run:
// org.freedesktop.DBus.Peer.Ping to KrvInput itself, which the bus library answers
// without reaching the input object. The calls alternate with the anchor.
//
// Two cases: the machine otherwise idle, and two cores busy: this benchmark, the bus
// daemon and the server it starts are kept to two CPUs on which two `yes > /dev/null`
// processes (started and stopped here) also run, so the calls compete for those cores
// (rather than waking idle ones elsewhere). p50/p99 in microseconds, the ratio to the
// anchor and the aim (p99 at most 1.5 times the anchor's).
//   build/bin/bench_input [--calls N]   (default 10,000 per case)
#include <sched.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/anchored.h"
#include "input/client/input_client.h"
#include "input/input_interface.h"
#include "input/server/tests/bus_world.h"
#include "platform/bus.h"
#include "platform/process.h"

namespace {

using krv::bench::Aim;
using krv::bench::monotonicUs;
using krv::bench::Samples;
using krv::input::InputClient;

// The last two CPUs this process may run on; false when it has fewer than three.
bool twoCpus(cpu_set_t& out) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 3) return false;
  CPU_ZERO(&out);
  int taken = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &out);
      ++taken;
    }
  return true;
}

bool runCase(const char* label, bool busy, int calls) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  sched_getaffinity(0, sizeof saved, &saved);
  if (busy) {
    cpu_set_t two;
    if (!twoCpus(two) || sched_setaffinity(0, sizeof two, &two) != 0) {
      std::printf("%s: skipped (fewer than three CPUs to choose two from)\n", label);
      return true;
    }
  }
  bool met = true;
  {
    // The daemon, the server it activates and the hogs inherit this process's CPUs.
    krv::input::testing::BusWorld world;
    std::string error;
    auto connection = krv::platform::connectBus(&error);
    if (!world.busOk() || !connection) {
      std::fprintf(stderr, "bench_input: no private bus %s\n", error.c_str());
      sched_setaffinity(0, sizeof saved, &saved);
      return false;
    }
    InputClient client;
    client.GetJoyInfo();  // activation and the first poll out of the measurement
    auto server = sdbus::createProxy(*connection, krv::input::kInputBusName, krv::input::kInputObjectPath);
    auto ping = [&] { server->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer"); };
    ping();

    std::vector<std::unique_ptr<krv::platform::ChildProcess>> hogs;
    for (int i = 0; busy && i < 2; ++i)
      if (auto p = krv::platform::ChildProcess::start({"/bin/sh", "-c", "exec yes > /dev/null"}, &error))
        hogs.push_back(std::move(p));

    Samples joyInfo, numCoins, floor;
    for (int i = 0; i < calls; ++i) {
      const int first = i % 3;  // which of the three goes first turns round
      for (int k = 0; k < 3; ++k) {
        const int which = (first + k) % 3;
        const double t0 = monotonicUs();
        if (which == 0) {
          volatile auto r = client.GetJoyInfo().x;
          (void)r;
          joyInfo.add(monotonicUs() - t0);
        } else if (which == 1) {
          volatile int32_t n = client.GetNumCoins();
          (void)n;
          numCoins.add(monotonicUs() - t0);
        } else {
          ping();
          floor.add(monotonicUs() - t0);
        }
      }
    }
    for (auto& p : hogs) {
      krv::platform::terminateProcess(p->pid());
      p->wait(2000);
    }
    std::printf("%s, %d calls each, interleaved (microseconds):\n", label, calls);
    met &= krv::bench::reportAnchored(std::string("  GetJoyInfo"), joyInfo, "Peer.Ping to KrvInput", floor, "us",
                                      Aim{1.5, 0});
    met &= krv::bench::reportAnchored(std::string("  GetNumCoins"), numCoins, "Peer.Ping to KrvInput", floor, "us",
                                      Aim{1.5, 0});
  }
  sched_setaffinity(0, sizeof saved, &saved);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::max(10, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_input [--calls N]\n");
      return 2;
    }
  }
  bool met = runCase("idle", false, calls);
  met &= runCase("two cores busy (everything on two CPUs with two busy processes)", true, calls);
  std::printf("aims %s\n", met ? "met" : "not all met");
  return 0;
}
