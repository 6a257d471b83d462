/*
 * Runs the writer under strace again and again, moving the fatal write one further each time, and
 * hands the state left behind to the caller's check. Each round goes prepare, close this process's
 * store, run, check. The sweep ends at the first run that exits with 0, at an unexpected status,
 * or at the limit.
 */
#include "common/testing/crash_sweep.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/settings.h"
#include "common/testing/test_files.h"

namespace krv::testkit {

std::string straceProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void removeSettingsStore() {
  // Closed before the removal, since an open connection would go on using the deleted files.
  closeSettingsStore();
  const std::string db = settingsPath();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(db + suffix, ec);
}

CrashSweep sweepCrashPoints(const std::string& writer, const std::vector<std::string>& args,
                            const std::string& scratchDir, const std::function<void()>& prepare,
                            const std::function<void(int k, bool finished)>& check, int maxPoints) {
  CrashSweep sweep;
  const std::string strace = straceProgram();
  if (strace.empty()) {
    sweep.failure = "strace is not installed (scripts/install-deps.sh installs it)";
    return sweep;
  }
  // The leak checker of a sanitizer build cannot run under a tracer and would fail the
  // writer's normal end; the sanitizer's other checks stay.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // detect_leaks=0 comes last so that it overrides an earlier setting: "a=1" becomes
  // "ASAN_OPTIONS=a=1:detect_leaks=0".
  const std::string asanOptions =
      std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
  for (int k = 1; k <= maxPoints; ++k) {
    prepare();
    closeSettingsStore();  // the writer has the store to itself
    std::vector<std::string> straceArgs = {"-qq", "-o", "/dev/null", "-E", asanOptions, "-e", "trace=pwrite64",
                                           "-e", "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(k),
                                           "--", writer};
    straceArgs.insert(straceArgs.end(), args.begin(), args.end());
    ProgramRun run = runProgram(strace, straceArgs, scratchDir);
    const bool finished = run.status == 0;
    // runProgram gives -1 for a run ended by a signal; 137 (128 + 9) is the exit status form of
    // SIGKILL. Anything else, such as 127 for a failed exec, stops the sweep unchecked.
    if (!finished && run.status != -1 && run.status != 128 + 9) {
      sweep.failure = "the writer ended with " + std::to_string(run.status) + " at write " + std::to_string(k) +
                      ": " + run.err;
      return sweep;
    }
    check(k, finished);
    if (finished) {
      sweep.completed = true;
      return sweep;
    }
    ++sweep.killPoints;
  }
  // Reached only at the limit: completed stays false and failure empty.
  return sweep;
}

}  // namespace krv::testkit
