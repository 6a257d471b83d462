// The recording motion driver (see recording_driver.h).
#include "motion/server/tests/recording_driver.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define RECORDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// State shared by the driver entry points and the recorder* exports; whatever changes it holds
// mutex.
struct Recorder {
  std::mutex mutex;
  RecorderTickFn tickFn = nullptr;
  void* tickContext = nullptr;
  std::vector<RecordedUpdate> updates;
  int32_t initResult = 0;
  int32_t closeResult = 0;
  int32_t initCalls = 0, closeCalls = 0, settleCalls = 0;
  // The pose feedbackActuators hands back: position in 0 to 2, orientation in 3 to 5, and -1
  // throughout before the first update.
  double last[6] = {-1, -1, -1, -1, -1, -1};
  bool open = false;
};

// Internal linkage gives each plug-in its own Recorder, built on the first call.
Recorder& recorder() {
  static Recorder r;
  return r;
}

uint32_t tickNow(Recorder& r) {
  if (r.tickFn) return r.tickFn(r.tickContext);
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void appendLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opening and closing the file around each line gets it out before the call returns, so a test in
// another process can read it. Without a file name nothing is written.
void appendLine(const char* format, ...) {
  const char* file = std::getenv(kRecorderFileEnv);
  if (!file || !*file) return;
  FILE* f = std::fopen(file, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

std::string recordFile() {
  const char* file = std::getenv(kRecorderFileEnv);
  return file && *file ? file : "";
}

// The open mark across processes (see the header).
void markOpen() {
  const std::string file = recordFile();
  if (file.empty()) return;
  const std::string owner = file + ".owner";
  std::ifstream in(owner);
  long pid = 0;
  // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does, under
  // another user. If the mark holds 4100 and that process lives, process 4200 writes "overlap
  // 4200". A missing mark or the process's own is no overlap.
  if (in >> pid && pid != long(getpid()) && (kill(pid_t(pid), 0) == 0 || errno == EPERM)) appendLine("overlap %d", int(getpid()));
  in.close();
  // The newest opener takes over the mark, even after an overlap.
  std::ofstream(owner, std::ios::trunc) << getpid() << "\n";
}

void waitAtCloseGateThenUnmark() {
  const std::string file = recordFile();
  if (file.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  // Deleting the gate file ends the wait within about 5 ms. With ec, a failed check counts as no
  // gate instead of throwing.
  while (std::filesystem::exists(file + ".close-gate", ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::filesystem::remove(file + ".owner", ec);
}

// The six-crank table's travel.
constexpr double kRange[6] = {0.028194, 0.026162, 0.039116, 0.19146261894379055, 0.1752310569002422,
                              0.11711159280882721};

}  // namespace

RECORDER_EXPORT int32_t initMotion(int32_t periodMs) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  ++r.initCalls;
  // A refused init leaves no mark, yet is still counted and logged.
  if (r.initResult == 0) markOpen();
  appendLine("init %d", periodMs);
  r.open = r.initResult == 0;
  return r.initResult;
}

RECORDER_EXPORT int32_t closeMotion(void) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  ++r.closeCalls;
  int32_t result = r.closeResult;
  // The environment wins over recorderSetCloseResult; text that is not a number reads as 0, a
  // successful close.
  if (const char* v = std::getenv(kRecorderCloseResultEnv)) result = std::atoi(v);
  if (result == 0) {
    // The mutex stays held during the wait, so other calls that lock it block until the gate opens
    // or the deadline passes. A failed close skips this and keeps the mark.
    waitAtCloseGateThenUnmark();
    r.open = false;
  }
  appendLine("close");  // once the platform is released
  return result;
}

RECORDER_EXPORT int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  RecordedUpdate u{tickNow(r), {position[0], position[1], position[2]}, {orientation[0], orientation[1], orientation[2]}};
  r.updates.push_back(u);
  for (int i = 0; i < 3; ++i) {
    r.last[i] = position[i];
    r.last[i + 3] = orientation[i];
  }
  for (int i = 0; i < 6; ++i) reach[i] = 0;
  appendLine("update %u %.9g %.9g %.9g %.9g %.9g %.9g", u.tick, position[0], position[1], position[2], orientation[0],
             orientation[1], orientation[2]);
  return 0;
}

#ifndef RECORDER_NO_UPDATE_ACTUATORS
RECORDER_EXPORT int32_t updateActuators(double command[6]) {
  (void)command;
  return 0;
}
#endif

#ifndef RECORDER_REQUIRED_ONLY
RECORDER_EXPORT int32_t settleMotion(void) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  ++r.settleCalls;
  appendLine("settle");
  // After a settle, feedback reads -1 again, not the last pose.
  for (double& v : r.last) v = -1.0;
  return 0;
}

// Returns how many values it wrote, or a negative code for a null out.
RECORDER_EXPORT int32_t feedbackActuators(double out[6]) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!out) return -1001;
  for (int i = 0; i < 6; ++i) out[i] = r.last[i];
  return 6;
}

RECORDER_EXPORT double getMotionRange(int32_t dof) { return dof >= 0 && dof < 6 ? kRange[dof] : 0.0; }
#endif

RECORDER_EXPORT void recorderSetTickSource(RecorderTickFn fn, void* context) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  // Function and context change under one lock, so tickNow never pairs a new function with an old
  // context.
  r.tickFn = fn;
  r.tickContext = context;
}

RECORDER_EXPORT int32_t recorderCount(void) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return int32_t(r.updates.size());
}

RECORDER_EXPORT int32_t recorderGet(int32_t index, RecordedUpdate* out) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  // The negative test comes before the cast to size_t. With three records, index 2 succeeds and 3
  // gives -1, leaving out untouched.
  if (index < 0 || size_t(index) >= r.updates.size() || !out) return -1;
  *out = r.updates[size_t(index)];
  return 0;
}

RECORDER_EXPORT void recorderReset(void) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.updates.clear();
  r.initResult = r.closeResult = 0;
  r.initCalls = r.closeCalls = r.settleCalls = 0;
  // The tick source goes too, so a test must set its clock again after a reset.
  r.tickFn = nullptr;
  r.tickContext = nullptr;
}

RECORDER_EXPORT void recorderSetInitResult(int32_t result) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.initResult = result;
}

RECORDER_EXPORT void recorderSetCloseResult(int32_t result) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.closeResult = result;
}

RECORDER_EXPORT int32_t recorderInitCalls(void) { return recorder().initCalls; }
RECORDER_EXPORT int32_t recorderCloseCalls(void) { return recorder().closeCalls; }
RECORDER_EXPORT int32_t recorderSettleCalls(void) { return recorder().settleCalls; }
