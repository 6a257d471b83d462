// How long a developer waits on the development cabinet: scripts/cabinet.sh runs the
// timing session (demo/cabinet/timing-session.txt) headless, as the README's run command
// does, and its timeline gives
//   - from the run command to the console's first frame (aim: at most 2 s on a built tree),
//   - from the demo game's end (its last line, "GAME OVER") to the console's next frame
//     (aim: at most 500 ms).
// A frame counts when the panel sees the console's window showing a picture; the panel
// looks every frame (about 33 ms). Runs KRV_CABINET_BENCH_RUNS times (default 3) and
// prints each run and the median. With --no-setup the run command skips the package
// check and the build step (the suite's way); by default they are part of what is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool setup = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-setup") == 0) {
      setup = false;
    } else {
      std::fprintf(stderr, "usage: bench_cabinet [--no-setup]\n");
      return 2;
    }
  }
  const char* runsText = std::getenv("KRV_CABINET_BENCH_RUNS");
  const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);
  const std::string frames = fs::temp_directory_path().string() + "/krv-bench-cabinet-" + std::to_string(getpid());

  std::vector<double> firstFrame, nextFrame;
  for (int run = 1; run <= runs; ++run) {
    fs::remove_all(frames);
    std::vector<std::string> command = {KRV_SOURCE_DIR "/scripts/cabinet.sh", "--headless", "--build", KRV_BUILD_DIR,
                                        "--script", KRV_SOURCE_DIR "/demo/cabinet/timing-session.txt", "--frames",
                                        frames};
    if (!setup) command.push_back("--no-setup");
    std::string error;
    const int64_t spawned = nowNs();
    auto child = krv::platform::ChildProcess::start(command, &error);
    if (!child) {
      std::fprintf(stderr, "bench_cabinet: %s\n", error.c_str());
      return 1;
    }
    const std::optional<int> code = child->wait();
    const Timeline t = readTimeline(frames + "/timeline.log");
    if (!code || *code != 0 || t.startedNs == 0) {
      std::fprintf(stderr, "bench_cabinet: run %d did not go as scripted (status %d); timeline in %s\n", run,
                   code ? *code : -1, frames.c_str());
      return 1;
    }
    // The timeline counts from the script's start; the command began a little earlier.
    const double launch = (t.startedNs - spawned) / 1e9;
    // The panel's line when a wait for the console's picture ends: "line N: console drawn (after ...)".
    const char* kDrawn = ": console drawn (after ";
    const auto drawn = firstAfter(t, 0, kDrawn);
    const auto gameOver = firstAfter(t, 0, "GAME OVER");
    const auto drawnAgain = gameOver ? firstAfter(t, *gameOver, kDrawn) : std::nullopt;
    if (!drawn || !gameOver || !drawnAgain) {
      std::fprintf(stderr, "bench_cabinet: run %d: the timeline lacks a mark; see %s\n", run, frames.c_str());
      return 1;
    }
    firstFrame.push_back(launch + *drawn);
    nextFrame.push_back(*drawnAgain - *gameOver);
    std::printf("run %d: run command to first console frame %.3f s, game end to next console frame %.3f s\n", run,
                firstFrame.back(), nextFrame.back());
    std::fflush(stdout);
  }
  fs::remove_all(frames);
  std::printf("median of %d%s: first frame %.3f s (aim <= 2 s), game end to next frame %.3f s (aim <= 0.5 s)\n", runs,
              setup ? "" : " without setup", median(firstFrame), median(nextFrame));
  return 0;
}
