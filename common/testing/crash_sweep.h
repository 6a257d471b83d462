// A crash-point sweep: a writer program is run under strace once per write it makes and
// killed (SIGKILL) at the k-th pwrite64, for k = 1, 2, ... until a run ends by itself.
// After every run the caller checks what the writer left in the store. This is how a
// test shows that changes which belong together are all there or all absent whenever
// the writer dies.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace krv::testkit {

struct CrashSweep {
  int killPoints = 0;      // runs killed at a write
  bool completed = false;  // a run ended by itself (exit 0) before the limit
  std::string failure;     // why the sweep could not run ("" when it ran)
};

// The strace program on PATH, or "" when there is none.
std::string straceProgram();

// Before each run `prepare` puts the store in its starting state; after each run
// `check(k, finished)` judges what the run left (k = the write the run was killed at,
// finished = the run ended by itself). Stops at the first run that finishes, or after
// `maxPoints` kill points. The writer inherits this process's environment (KRV_SETTINGS).
CrashSweep sweepCrashPoints(const std::string& writer, const std::vector<std::string>& args,
                            const std::string& scratchDir, const std::function<void()>& prepare,
                            const std::function<void(int k, bool finished)>& check, int maxPoints = 2000);

// Empties the settings store of this process's world (the database and its log files),
// with this process's connection closed: a sweep's prepare step begins with it.
void removeSettingsStore();

}  // namespace krv::testkit
