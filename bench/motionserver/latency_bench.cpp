// SetPosition from a client over the bus to updateMotion in the driver, through the real
// KrvMotion (started by activation on a private bus) with the probe driver: the time from
// the call to the driver's update and to the reply. The anchor, in the same run, is the
// floor of any call to that server: org.freedesktop.DBus.Peer.Ping to the server itself,
// which the bus library answers without reaching the motion object.
//
// Calls come one millisecond apart, as a game's would. The first call after a sleep
// pays for waking the CPUs and the server's thread; an unmeasured Ping goes first, and
// the measured call and the anchor alternate which comes next, so neither side carries
// that cost. p50/p99 in microseconds, the ratio to the anchor, and the aims: the update
// reaches the driver within the floor's time (ratio p99 <= 1), the reply within 1.5 times.
//   build/bench/bench_motion_latency [--calls N]   (default 5,000)
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/anchored.h"
#include "bench/motionserver/probe_world.h"
#include "motion/client/motion_client.h"
#include "motion/client/motion_interface.h"
#include "platform/bus.h"

namespace {

using krv::bench::Aim;
using krv::bench::Samples;
using krv::motion::MotionClient;
using krv::motion::bench::monotonicNs;

}  // namespace

int main(int argc, char** argv) {
  int calls = 5000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::max(10, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_motion_latency [--calls N]\n");
      return 2;
    }
  }
  krv::motion::bench::ProbeWorld world;
  if (!world.ok()) {
    std::fprintf(stderr, "bench_motion_latency: no private bus or probe file\n");
    return 1;
  }
  MotionClient game;
  game.Attach("bench", 0, 0);
  if (game.GetLastError() != 0) {
    std::fprintf(stderr, "bench_motion_latency: the probe driver did not open\n");
    return 1;
  }
  std::string error;
  auto connection = krv::platform::connectBus(&error);
  if (!connection) {
    std::fprintf(stderr, "bench_motion_latency: %s\n", error.c_str());
    return 1;
  }
  auto server = sdbus::createProxy(*connection, krv::motion::kMotionBusName, krv::motion::kMotionObjectPath);
  auto ping = [&] { server->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer"); };

  auto& probe = world.probe();
  Samples toDriver, toReply, floor;
  int missing = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    ping();  // wakes the path; not measured
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        const uint32_t before = probe.count.load(std::memory_order_acquire);
        const int64_t t0 = monotonicNs();
        game.SetPosition(float(i % 100) * 1e-4f, 0, 0, 0, 0, 0);
        const int64_t t1 = monotonicNs();
        const uint32_t after = probe.count.load(std::memory_order_acquire);
        if (after == before)
          ++missing;  // held back by the send rule (not expected without effects)
        else
          toDriver.add(double(probe.ring[(after - 1) % krv::motion::bench::kProbeRing].ns - t0) / 1000.0);
        toReply.add(double(t1 - t0) / 1000.0);
      } else {
        const int64_t f0 = monotonicNs();
        ping();
        floor.add(double(monotonicNs() - f0) / 1000.0);
      }
    }
  }
  std::printf("%d calls 1 ms apart, SetPosition and Peer.Ping to the server interleaved (microseconds):\n", calls);
  bool met = true;
  met &= krv::bench::reportAnchored("SetPosition to the driver's update", toDriver, "Peer.Ping to KrvMotion", floor,
                                    "us", Aim{1.0, 0});
  met &= krv::bench::reportAnchored("SetPosition to its reply", toReply, "Peer.Ping to KrvMotion", floor, "us",
                                    Aim{1.5, 0});
  std::printf("updates held back by the send rule: %d\naims %s\n", missing, met ? "met" : "not all met");
  return 0;
}
