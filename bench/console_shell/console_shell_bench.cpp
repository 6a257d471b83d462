// The console shell's two speed goals.
//
// 1. A run that needs no console (no request, no error, not the first run after a
//    boot, on a cabinet): from start to exit with the selection written, aim at most
//    150 ms. Measured as the real opconsole process (start, run, exit) and, for the
//    breakdown, as the same run in this process with each phase timed. The link object
//    runs without an interface, and (as root, in a private network namespace) on one.
// 2. The frame loop with the real input server on a private bus (scripted test driver):
//    time per frame, cabinet button poll over the bus included, drawn off screen and
//    not paced, so the figure is the loop's own cost; aim p99 at most 8 ms (half a
//    60 Hz frame). Also with two cores kept busy by `yes > /dev/null`.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "console/display/offscreen_display.h"
#include "console/shell/console_shell.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using namespace krv;
using namespace krv::console;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// As root: a network namespace of this process with one interface (10.9.0.1/24 on a
// veth pair), so the link object opens its socket and threads and nothing leaves.
bool linkInterface() {
  static const bool ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    auto sh = [](const char* c) { return std::system((std::string(c) + " >/dev/null 2>&1").c_str()) == 0; };
    return sh("ip link set lo up") && sh("ip link add krvv0 type veth peer name krvv1") &&
           sh("ip addr add 10.9.0.1/24 dev krvv0") && sh("ip link set krvv1 up") && sh("ip link set krvv0 up");
  }();
  return ok;
}

// A cabinet whose run needs no console: one enabled game, nothing pending.
void writeQuietCabinet(const testkit::TestWorld& world, bool withInterface) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", 0);
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
  writeText(kRootKey, "KrvNetInterface", withInterface ? "10.9.0.1" : "0.0.0.0");
  writeText("Software\\Korvane\\Apps\\race", "name", "Road Race");
  writeText("Software\\Korvane\\Apps\\race", "launchGame", "C:\\Games\\race\\race.exe");
  writeDword("Software\\Korvane\\Apps\\race", "launchPriority", 1);
}

void noConsoleProcess(benchmark::State& state, bool withInterface) {
  if (withInterface && !linkInterface()) {
    state.SkipWithError("needs root for a private network namespace");
    return;
  }
  testkit::TestWorld world;
  writeQuietCabinet(world, withInterface);
  std::vector<double> runs;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      deleteSetting("Software\\Korvane\\Apps", nullptr);
      std::string error;
      auto t0 = Clock::now();
      auto child = platform::ChildProcess::start({KRV_OPCONSOLE}, &error);
      if (!child) {
        state.SkipWithError(error.c_str());
        return;
      }
      std::optional<int> code = child->wait(10000);
      auto t1 = Clock::now();
      if (code != 0 || readText("Software\\Korvane\\Apps", nullptr, "") != "race") {
        state.SkipWithError("the run did not end with 0 and the selection");
        return;
      }
      runs.push_back(ms(t1 - t0));
    }
  }
  state.counters["median_ms"] = percentile(runs, 0.5);
  state.counters["p90_ms"] = percentile(runs, 0.9);
  state.counters["max_ms"] = percentile(runs, 1.0);
}

void BM_NoConsoleRun_Process_NoLinkInterface(benchmark::State& s) { noConsoleProcess(s, false); }
void BM_NoConsoleRun_Process_LinkOnAnInterface(benchmark::State& s) { noConsoleProcess(s, true); }

// The same run in this process, each phase timed from the run's milestones.
class timedSystem final : public shellSystem {
 public:
  platform::Clock& clock() override { return platform::systemClock(); }
  void sleepMs(uint32_t ms) override { ++sleeps; }
  bool failSafeBoot() override { return false; }
  bool forceReboot() override { return false; }
  std::unique_ptr<consoleWindow> openWindow(const windowMode&) override {
    ++windows;
    return std::make_unique<benchWindowless>();
  }
  void milestone(const char* name) override { marks.emplace_back(name, Clock::now()); }

  // Only for a run that opens a window by mistake: ends it at once.
  struct benchWindowless final : consoleWindow {
    OffscreenDisplay d;
    Display& display() override { return d; }
    void present() override {}
    bool nextEvent(windowEvent& e) override {
      e = windowEvent{windowEvent::Kind::kQuit};
      return true;
    }
    void waitForEvent(uint32_t) override {}
    bool visible() const override { return true; }
  };

  std::vector<std::pair<std::string, Clock::time_point>> marks;
  int sleeps = 0, windows = 0;
};

void noConsoleInProcess(benchmark::State& state, bool withInterface) {
  if (withInterface && !linkInterface()) {
    state.SkipWithError("needs root for a private network namespace");
    return;
  }
  testkit::TestWorld world;
  writeQuietCabinet(world, withInterface);
  std::map<std::string, std::vector<double>> phases;
  std::vector<std::string> order;
  std::vector<double> totals;
  shellParts parts;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      timedSystem system;
      auto t0 = Clock::now();
      int code = consoleShell(system, parts).run();
      auto t1 = Clock::now();
      if (code != 0 || system.windows || system.sleeps) {
        state.SkipWithError("the run opened the console or waited");
        return;
      }
      totals.push_back(ms(t1 - t0));
      Clock::time_point last = t0;
      for (auto& [name, at] : system.marks) {
        if (!phases.count(name)) order.push_back(name);
        phases[name].push_back(ms(at - last));
        last = at;
      }
    }
  }
  state.counters["total_median_ms"] = percentile(totals, 0.5);
  state.counters["total_max_ms"] = percentile(totals, 1.0);
  int n = 0;
  for (const std::string& name : order) {
    std::string key = std::to_string(++n) + "_" + name;
    std::replace(key.begin(), key.end(), ' ', '_');
    state.counters[key + "_ms"] = percentile(phases[name], 0.5);
  }
}

void BM_NoConsoleRun_InProcess_NoLinkInterface(benchmark::State& s) { noConsoleInProcess(s, false); }
void BM_NoConsoleRun_InProcess_LinkOnAnInterface(benchmark::State& s) { noConsoleInProcess(s, true); }

// ---- the frame loop

// An off-screen window that times each pass of the frame loop (present to present)
// and ends the run after a number of frames.
class timedWindow final : public consoleWindow {
 public:
  timedWindow(int frames, std::vector<double>& passes) : frames_(frames), passes_(passes) {}
  Display& display() override { return display_; }
  void present() override {
    display_.present();
    auto now = Clock::now();
    if (count_++ > 0) passes_.push_back(ms(now - last_));
    last_ = now;
  }
  bool nextEvent(windowEvent& e) override {
    if (count_ < frames_) return false;
    e = windowEvent{windowEvent::Kind::kQuit};
    return true;
  }
  void waitForEvent(uint32_t) override {}
  bool visible() const override { return true; }

 private:
  OffscreenDisplay display_;
  int frames_;
  std::vector<double>& passes_;
  int count_ = 0;
  Clock::time_point last_;
};

class frameSystem final : public shellSystem {
 public:
  frameSystem(int frames, std::vector<double>& passes) : frames_(frames), passes_(passes) {}
  platform::Clock& clock() override { return platform::systemClock(); }
  void sleepMs(uint32_t) override {}
  bool failSafeBoot() override { return false; }
  bool forceReboot() override { return false; }
  std::unique_ptr<consoleWindow> openWindow(const windowMode&) override {
    return std::make_unique<timedWindow>(frames_, passes_);
  }

 private:
  int frames_;
  std::vector<double>& passes_;
};

constexpr int kFrames = 3000;

void frameLoop(benchmark::State& state, int busyCores) {
  input::testing::BusWorld cab;
  if (!cab.busOk()) {
    state.SkipWithError("no private bus");
    return;
  }
  std::filesystem::create_symlink(testkit::buildLibDir() + "/mdi_none.so", cab.world().root() + "/lib/mdi_none.so");
  writeText(kRootKey, "KrvNetInterface", "0.0.0.0");
  writeDword(kRootKey, "ClockOffset", 0);
  writeText("Software\\Korvane\\Apps\\race", "launchGame", "C:\\Games\\race\\race.exe");
  // A development PC: the console opens on its root page and stays until the quit.
  input::InputClient probe;
  probe.GetJoyInfo();  // the server is started before the measurement

  std::vector<std::unique_ptr<platform::ChildProcess>> hogs;
  for (int i = 0; i < busyCores; ++i) {
    std::string error;
    if (auto p = platform::ChildProcess::start({"/bin/sh", "-c", "exec yes > /dev/null"}, &error))
      hogs.push_back(std::move(p));
  }
  std::vector<double> passes, polls;
  shellParts parts;
  for (auto _ : state) {
    frameSystem system(kFrames, passes);
    consoleShell(system, parts).run();
    // The poll alone, for the breakdown: the same call from another client.
    for (int i = 0; i < kFrames; ++i) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(probe.GetJoyInfo());
      polls.push_back(ms(Clock::now() - t0));
    }
  }
  for (auto& p : hogs) {
    platform::terminateProcess(p->pid());
    p->wait(2000);
  }
  state.counters["frames"] = double(passes.size());
  state.counters["frame_median_ms"] = percentile(passes, 0.5);
  state.counters["frame_p99_ms"] = percentile(passes, 0.99);
  state.counters["frame_max_ms"] = percentile(passes, 1.0);
  state.counters["poll_median_ms"] = percentile(polls, 0.5);
  state.counters["poll_p99_ms"] = percentile(polls, 0.99);
  state.counters["busy_cores"] = busyCores;
}

void BM_FrameLoop_RealInputServer_Idle(benchmark::State& s) { frameLoop(s, 0); }
void BM_FrameLoop_RealInputServer_TwoCoresBusy(benchmark::State& s) { frameLoop(s, 2); }

}  // namespace

BENCHMARK(BM_FrameLoop_RealInputServer_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLoop_RealInputServer_TwoCoresBusy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoConsoleRun_Process_NoLinkInterface)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoConsoleRun_InProcess_NoLinkInterface)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoConsoleRun_Process_LinkOnAnInterface)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoConsoleRun_InProcess_LinkOnAnInterface)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
