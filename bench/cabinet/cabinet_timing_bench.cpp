// How long a developer waits on the development cabinet, and how much memory its console
// and demo game take: scripts/cabinet.sh runs the timing session
// (demo/cabinet/timing-session.txt) headless with --no-setup (no package check, no
// build; the cabinet's world lives in a temporary folder, nothing is written into the
// build tree), and its timeline gives
//   - from the run command to the console's first frame (aim: at most 2 s),
//   - from the demo game's end (its last line, "GAME OVER") to the console's next frame
//     (aim: at most 0.3 s),
// while a sampler reads the peak resident memory (VmHWM) of opconsole and krvdemogame
// among the run's own descendants (aim: opconsole at most 40 MiB).
// A frame counts when the panel sees the console's window showing a picture; the panel
// looks every frame (about 33 ms).
//
// The anchor, in the same run and interleaved round by round, is the same session with
// SDL told to present through its OpenGL renderer (SDL_RENDER_DRIVER=opengl), as the
// console and the game did before they drew through the software renderer. Each figure
// is printed as p50/p99 over KRV_CABINET_BENCH_RUNS rounds (default 3) with its ratio to
// the anchor, and the aims are checked on the default presentation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

struct Timeline {
  int64_t startedNs = 0;      // the run command's own start, from its header line
  std::vector<std::pair<double, std::string>> lines;
};

Timeline readTimeline(const std::string& path) {
  Timeline t;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# started ", 0) == 0) {
      t.startedNs = std::strtoll(line.c_str() + 10, nullptr, 10);
      continue;
    }
    char* end = nullptr;
    const double s = std::strtod(line.c_str(), &end);
    if (end != line.c_str()) t.lines.emplace_back(s, line);
  }
  return t;
}

std::optional<double> firstAfter(const Timeline& t, double from, const char* fragment) {
  for (const auto& [s, text] : t.lines)
    if (s >= from && text.find(fragment) != std::string::npos) return s;
  return std::nullopt;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// Peak resident memory (VmHWM, KiB) of the named programs among `root`'s descendants,
// sampled every 10 ms while the run lasts (the peak is kept by the kernel, so a late
// sample still sees it, as long as the process has not ended).
class PeakSampler {
 public:
  PeakSampler(int root, std::vector<std::string> names) : root_(root), names_(std::move(names)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~PeakSampler() { stopNow(); }
  void stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double peakMiB(const std::string& name) const {
    auto it = peakKiB_.find(name);
    return it == peakKiB_.end() ? 0 : double(it->second) / 1024.0;
  }

 private:
  struct Proc {
    int ppid = 0;
    std::string comm;
  };
  void sample() {
    std::map<int, Proc> procs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      Proc p;
      p.comm = line.substr(open + 1, close - open - 1);
      std::istringstream rest(line.substr(close + 2));
      char state;
      rest >> state >> p.ppid;
      procs[std::atoi(name.c_str())] = p;
    }
    for (const auto& [pid, p] : procs) {
      if (std::find(names_.begin(), names_.end(), p.comm) == names_.end()) continue;
      int up = p.ppid;
      for (int hops = 0; up > 1 && up != root_ && hops < 64; ++hops) {
        auto it = procs.find(up);
        up = it == procs.end() ? 0 : it->second.ppid;
      }
      if (up != root_) continue;
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) {
          const long kib = std::strtol(line.c_str() + 6, nullptr, 10);
          long& peak = peakKiB_[p.comm];
          peak = std::max(peak, kib);
        }
    }
  }

  int root_;
  std::vector<std::string> names_;
  std::atomic<bool> stop_{false};
  std::map<std::string, long> peakKiB_;
  std::thread thread_;
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Round {
  double firstFrame = 0, nextFrame = 0, consoleMiB = 0, gameMiB = 0;
};

// One headless session; false (said on stderr) when it did not go as scripted.
bool runSession(const std::string& frames, Round& r) {
  fs::remove_all(frames);
  // The cabinet's own lines go to a log beside the frames (the same shell process execs it).
  const std::string log = frames + ".log";
  const std::vector<std::string> command = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" > \"$log\" 2>&1",
                                            "sh", log, KRV_SOURCE_DIR "/scripts/cabinet.sh", "--headless",
                                            "--no-setup", "--build", KRV_BUILD_DIR, "--script",
                                            KRV_SOURCE_DIR "/demo/cabinet/timing-session.txt", "--frames", frames};
  std::string error;
  const int64_t spawned = nowNs();
  auto child = krv::platform::ChildProcess::start(command, &error);
  if (!child) {
    std::fprintf(stderr, "bench_cabinet: %s\n", error.c_str());
    return false;
  }
  PeakSampler sampler(child->pid(), {"opconsole", "krvdemogame"});
  const std::optional<int> code = child->wait();
  sampler.stopNow();
  const Timeline t = readTimeline(frames + "/timeline.log");
  if (!code || *code != 0 || t.startedNs == 0) {
    std::fprintf(stderr, "bench_cabinet: a run did not go as scripted (status %d); timeline in %s, output in %s\n",
                 code ? *code : -1, frames.c_str(), log.c_str());
    return false;
  }
  // The timeline counts from the script's start; the command began a little earlier.
  const double launch = double(t.startedNs - spawned) / 1e9;
  // The panel's line when a wait for the console's picture ends: "line N: console drawn (after ...)".
  const char* kDrawn = ": console drawn (after ";
  const auto drawn = firstAfter(t, 0, kDrawn);
  const auto gameOver = firstAfter(t, 0, "GAME OVER");
  const auto drawnAgain = gameOver ? firstAfter(t, *gameOver, kDrawn) : std::nullopt;
  if (!drawn || !gameOver || !drawnAgain) {
    std::fprintf(stderr, "bench_cabinet: the timeline lacks a mark; see %s\n", frames.c_str());
    return false;
  }
  r.firstFrame = launch + *drawn;
  r.nextFrame = *drawnAgain - *gameOver;
  r.consoleMiB = sampler.peakMiB("opconsole");
  r.gameMiB = sampler.peakMiB("krvdemogame");
  fs::remove(log);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-setup") != 0) {  // kept for old command lines: never any setup
      std::fprintf(stderr, "usage: bench_cabinet\n");
      return 2;
    }
  }
  const char* runsText = std::getenv("KRV_CABINET_BENCH_RUNS");
  const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);
  const std::string frames = fs::temp_directory_path().string() + "/krv-bench-cabinet-" + std::to_string(getpid());

  // [0]: as shipped (software presentation); [1]: the anchor, through SDL's OpenGL renderer.
  std::vector<Round> rounds[2];
  const char* kLabels[2] = {"software", "opengl (anchor)"};
  for (int run = 1; run <= runs; ++run) {
    for (int variant = 0; variant < 2; ++variant) {
      if (variant == 0)
        unsetenv("SDL_RENDER_DRIVER");
      else
        setenv("SDL_RENDER_DRIVER", "opengl", 1);
      Round r;
      if (!runSession(frames, r)) return 1;
      rounds[variant].push_back(r);
      std::printf("run %d %-16s first frame %.3f s, game end to next frame %.3f s, peak opconsole %.1f MiB, "
                  "krvdemogame %.1f MiB\n",
                  run, kLabels[variant], r.firstFrame, r.nextFrame, r.consoleMiB, r.gameMiB);
      std::fflush(stdout);
    }
  }
  unsetenv("SDL_RENDER_DRIVER");
  fs::remove_all(frames);

  struct Figure {
    const char* name;
    double Round::*field;
    const char* unit;
    double aim;  // 0: none
  };
  const Figure figures[] = {{"run command to first console frame", &Round::firstFrame, "s", 2.0},
                            {"game end to next console frame", &Round::nextFrame, "s", 0.3},
                            {"opconsole peak memory (VmHWM)", &Round::consoleMiB, "MiB", 40.0},
                            {"krvdemogame peak memory (VmHWM)", &Round::gameMiB, "MiB", 0}};
  bool allMet = true;
  std::printf("%d rounds, interleaved with the anchor:\n", runs);
  for (const Figure& f : figures) {
    std::vector<double> mine, anchor;
    for (const Round& r : rounds[0]) mine.push_back(r.*f.field);
    for (const Round& r : rounds[1]) anchor.push_back(r.*f.field);
    const double p50 = percentile(mine, 0.5), p99 = percentile(mine, 0.99);
    const double a50 = percentile(anchor, 0.5), a99 = percentile(anchor, 0.99);
    std::printf("  %-36s p50 %.3f %s p99 %.3f %s | anchor p50 %.3f p99 %.3f | ratio p50 %.2fx p99 %.2fx", f.name, p50,
                f.unit, p99, f.unit, a50, a99, a50 > 0 ? p50 / a50 : 0.0, a99 > 0 ? p99 / a99 : 0.0);
    if (f.aim > 0) {
      const bool met = p99 <= f.aim;
      allMet = allMet && met;
      std::printf(" | aim p99 <= %.1f %s: %s", f.aim, f.unit, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  std::printf("aims %s\n", allMet ? "met" : "not all met");
  return 0;
}
