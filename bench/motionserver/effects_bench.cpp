// An effect playing while a game calls the motion server at 60 Hz, through the real
// KrvMotion on a private bus with the probe driver. For each case it reports the
// server's CPU time per second of play (all its threads, from /proc) and how regularly
// the effect's frames reach the driver: the interval between the first arrivals of
// successive frames against the 33 ms tick, its median and 99th percentile error.
//   attached, idle         no effect and no calls: the server's floor
//   effect alone           no game calls
//   washout at 60 Hz       a game calling SetWashout every frame (the usual game)
//   position and washout   both every frame, 5 ms apart (game calls are then held back
//                          and the effect's ticks send the combined command)
// KRV_MOTION_BENCH_SECONDS sets the length of each case (default 20).
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/motionserver/probe_world.h"
#include "common/testing/test_files.h"
#include "motion/client/motion_client.h"

namespace {

using krv::motion::MotionClient;
using krv::motion::bench::kProbeRing;
using krv::motion::bench::monotonicNs;
using krv::motion::bench::ProbeShared;

// CPU time of every thread of a process, in nanoseconds.
int64_t processCpuNs(int pid) {
  int64_t total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(d);
  return total;
}

double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

enum class Game { Idle, None, Washout, PositionAndWashout };

void runCase(const char* name, Game game, int seconds) {
  krv::motion::bench::ProbeWorld world;
  if (!world.ok()) {
    std::printf("%-22s skipped: no private bus or probe file\n", name);
    return;
  }
  // Frame i moves x by i + 1 inches, so each frame's first arrival is visible.
  const int frames = seconds * 1000 / 33 + 60;
  std::string text;
  for (int i = 0; i < frames; ++i) text += std::to_string(i) + ", " + std::to_string(i + 1) + ", 0, 0, 0, 0, 0\n";
  const std::string effect = world.world().path("long.txt");
  krv::testkit::writeFile(effect, text);

  MotionClient client;
  client.Attach("bench", 0, 0);
  const int pid = int(krv::readDword(krv::kRootKey, "MotionProcID", 0));
  const int32_t handle = client.LoadEffect(effect);
  ProbeShared& probe = world.probe();
  const uint32_t firstRecord = probe.count.load();
  const int64_t cpu0 = processCpuNs(pid);
  const int64_t start = monotonicNs();
  if (game != Game::Idle) client.PlayEffect(handle, 0, 0);
  auto next = std::chrono::steady_clock::now();
  const auto end = next + std::chrono::seconds(seconds);
  while (next < end) {
    // A vehicle at rest: the washout adds nothing, so x is the effect's frame alone.
    if (game == Game::PositionAndWashout) {
      client.SetPosition(0, 0, 0, 0, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (game == Game::Washout || game == Game::PositionAndWashout) client.SetWashout(0, 0, 0, 0, 0, 0, 0, 0, 0);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  const int64_t cpu1 = processCpuNs(pid);
  const int64_t elapsed = monotonicNs() - start;
  const uint32_t lastRecord = probe.count.load();

  // First arrival of each frame.
  std::vector<int64_t> arrival;
  double lastX = 0.0;
  for (uint32_t n = firstRecord; n < lastRecord && n - firstRecord < kProbeRing; ++n) {
    const auto& r = probe.ring[n % kProbeRing];
    if (std::fabs(r.x - lastX) > 1e-6) {
      arrival.push_back(r.ns);
      lastX = r.x;
    }
  }
  std::vector<double> errorMs;
  for (size_t i = 1; i < arrival.size(); ++i) errorMs.push_back(std::fabs(double(arrival[i] - arrival[i - 1]) / 1e6 - 33.0));
  const double cpuPercent = cpu0 >= 0 && cpu1 >= 0 ? 100.0 * double(cpu1 - cpu0) / double(elapsed) : -1.0;
  const long over2 = std::count_if(errorMs.begin(), errorMs.end(), [](double e) { return e > 2.0; });
  std::printf("%-22s server CPU %.3f%% of a core (%.2f ms/s), %u driver updates, %zu frames, interval error "
              "p50 %.3f ms, p99 %.3f ms, max %.3f ms, %ld over 2 ms\n",
              name, cpuPercent, cpuPercent * 10.0, lastRecord - firstRecord, arrival.size(), percentile(errorMs, 50),
              percentile(errorMs, 99), errorMs.empty() ? 0.0 : *std::max_element(errorMs.begin(), errorMs.end()),
              over2);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* s = std::getenv("KRV_MOTION_BENCH_SECONDS");
  const int seconds = s ? std::max(2, std::atoi(s)) : 20;
  runCase("attached, idle", Game::Idle, seconds);
  runCase("effect alone", Game::None, seconds);
  runCase("washout at 60 Hz", Game::Washout, seconds);
  runCase("position and washout", Game::PositionAndWashout, seconds);
  return 0;
}
