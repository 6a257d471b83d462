// Peak resident memory (VmHWM) of opconsole and krvdemogame on a Wayland compositor:
// as shipped (the frames reach the compositor through shared-memory buffers of our own)
// against the anchor, SDL's own Wayland window with its GL renderer
// (KRV_PRESENT_THROUGH_SDL=1), interleaved round by round in the same run. Both run
// with the real servers on a private bus (scripted input board, recording motion
// driver). Aim: opconsole at most 40 MiB. SDL's Wayland driver does not start on a
// compositor without a seat, so the compositor is weston with its output in a window of
// a private Xvfb (its seat); the programs see only the Wayland socket:
//   KRV_WESTON_BACKEND=x11 sh console/display/tests/run_with_xvfb.sh 640x480x24
//     sh console/display/tests/run_with_weston.sh 640x480 build/bench/bench_wayland_memory
// (one command line)
// (On weston's headless backend the anchor cannot run; the own presenter alone can.)
// KRV_WAYLAND_BENCH_RUNS rounds (default 3).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "demo/game/tests/cabinet_world.h"
#include "platform/process.h"

namespace {

using namespace krv;
using Clock = std::chrono::steady_clock;

// VmHWM of a running process, in MiB; 0 once it is gone.
double peakMiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

bool mapsHoldGl(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);)
    for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
      if (line.find(gl) != std::string::npos) return true;
  return false;
}

struct Sample {
  double mib = 0;
  bool gl = false;
};

// Watches a child until it ends or `most` passes; the last peak read while it ran.
Sample watch(platform::ChildProcess& child, std::chrono::milliseconds most) {
  Sample s;
  const auto end = Clock::now() + most;
  while (Clock::now() < end && !child.wait(0)) {
    const double mib = peakMiB(child.pid());
    if (mib > 0) {
      s.mib = mib;
      s.gl = s.gl || mapsHoldGl(child.pid());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return s;
}

struct Round {
  Sample console, game;
};

bool runRound(bool throughSdl, Round& r) {
  if (throughSdl)
    setenv("KRV_PRESENT_THROUGH_SDL", "1", 1);
  else
    unsetenv("KRV_PRESENT_THROUGH_SDL");
  demo::testing::CabinetWorld cab("demo");
  if (!cab.busOk()) {
    std::fprintf(stderr, "bench_wayland_memory: the private bus did not start\n");
    return false;
  }
  writeDword(kRootKey, "ClockOffset", 0);
  writeDword(kRootKey, "ShellState", 0);
  // A development PC: the console opens its window and waits for the operator.
  std::string error;
  auto console = platform::ChildProcess::start({KRV_OPCONSOLE}, &error);
  if (!console) {
    std::fprintf(stderr, "bench_wayland_memory: %s\n", error.c_str());
    return false;
  }
  r.console = watch(*console, std::chrono::seconds(4));
  const bool consoleRan = !console->wait(0);
  // Signalled only while it runs: once waited for, its pid may be another process's.
  if (consoleRan) kill(console->pid(), SIGTERM);
  if (consoleRan && !console->wait(10000)) {
    platform::terminateProcess(console->pid());
    console->wait(5000);
  }
  if (!consoleRan) {
    std::fprintf(stderr, "bench_wayland_memory: the console ended early\n");
    return false;
  }
  auto* game = cab.startGame({KRV_DEMO_GAME, "--game", "demo", "--attract-seconds", "2"});
  if (!game) return false;
  r.game = watch(*game, std::chrono::seconds(10));
  game->wait(10000);
  if (!cab.said("window open on the display")) {
    std::fprintf(stderr, "bench_wayland_memory: the game opened no window:\n%s\n", testkit::readFile(cab.output()).c_str());
    return false;
  }
  return true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  if (!wayland || !*wayland || (x11 && *x11)) {
    std::fprintf(stderr,
                 "bench_wayland_memory: needs a Wayland display of its own; run it as\n"
                 "  KRV_WESTON_BACKEND=x11 sh console/display/tests/run_with_xvfb.sh 640x480x24 \\\n"
                 "    sh console/display/tests/run_with_weston.sh 640x480 %s\n",
                 "build/bench/bench_wayland_memory");
    return 2;
  }
  const char* runsText = std::getenv("KRV_WAYLAND_BENCH_RUNS");
  const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);
  std::vector<Round> rounds[2];
  const char* kLabels[2] = {"own presenter", "SDL GL (anchor)"};
  for (int run = 1; run <= runs; ++run)
    for (int variant = 0; variant < 2; ++variant) {
      Round r;
      if (!runRound(variant == 1, r)) return 1;
      rounds[variant].push_back(r);
      std::printf("run %d %-16s opconsole %.1f MiB%s, krvdemogame %.1f MiB%s\n", run, kLabels[variant], r.console.mib,
                  r.console.gl ? " (GL loaded)" : "", r.game.mib, r.game.gl ? " (GL loaded)" : "");
      std::fflush(stdout);
    }
  unsetenv("KRV_PRESENT_THROUGH_SDL");

  bool met = true;
  std::printf("%d rounds, interleaved with the anchor:\n", runs);
  const struct {
    const char* name;
    Sample Round::*field;
    double aim;
  } figures[] = {{"opconsole peak memory (VmHWM)", &Round::console, 40.0},
                 {"krvdemogame peak memory (VmHWM)", &Round::game, 0}};
  for (const auto& f : figures) {
    std::vector<double> mine, anchor;
    bool gl = false;
    for (const Round& r : rounds[0]) {
      mine.push_back((r.*f.field).mib);
      gl = gl || (r.*f.field).gl;
    }
    for (const Round& r : rounds[1]) anchor.push_back((r.*f.field).mib);
    const double p50 = percentile(mine, 0.5), p99 = percentile(mine, 0.99);
    const double a50 = percentile(anchor, 0.5), a99 = percentile(anchor, 0.99);
    std::printf("  %-32s p50 %.1f MiB p99 %.1f MiB | anchor p50 %.1f p99 %.1f | ratio p50 %.2fx p99 %.2fx%s", f.name,
                p50, p99, a50, a99, a50 > 0 ? p50 / a50 : 0.0, a99 > 0 ? p99 / a99 : 0.0,
                gl ? " | GL LOADED" : "");
    met = met && !gl;
    if (f.aim > 0) {
      const bool ok = p99 <= f.aim;
      met = met && ok;
      std::printf(" | aim p99 <= %.0f MiB: %s", f.aim, ok ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  std::printf("aims %s\n", met ? "met" : "not all met");
  return 0;
}
