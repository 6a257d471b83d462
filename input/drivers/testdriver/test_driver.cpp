// A scripted input driver: the state comes from the test instead of a board. Behaves
// like a real driver towards the server (defaults of a UGCI-like board, -1 results when
// closed), so the server's whole plug-in path is exercised.
#include "input/drivers/testdriver/test_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

using krv::input::InputState;

namespace {

// A function-local static is built on first use, whichever entry point comes first. std::mutex is
// not recursive, so the exported functions lock it once and the helpers they call must not lock it
// again.
std::mutex& driverMutex() {
  static std::mutex m;
  return m;
}

struct DriverState {
  bool open = false;
  bool failNextInit = false;
  InputState record{};
  uint32_t lastOutput = 0;
  int outputCount = 0;
  int pollCount = 0;
};

DriverState& driver() {
  static DriverState d;
  return d;
}

void fillDefaults(InputState& s) { s = krv::input::testdriver::defaultBoard(); }

// Reads the state file when the environment names one and it holds exactly one record.
void loadStateFile(InputState& s) {
  // An unset or empty variable leaves the caller's record as it was, so a test in the same process
  // can work without a file.
  const char* path = std::getenv(krv::input::testdriver::kStateFileEnv);
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  InputState fromFile;
  size_t n = std::fread(&fromFile, 1, sizeof fromFile, f);
  // One read past the record tells an exact file from a longer one. With a 204-byte record, 203
  // bytes fail the count and 205 fail here, and both leave `s` unchanged.
  int extra = std::fgetc(f);
  std::fclose(f);
  if (n != sizeof fromFile || extra != EOF) return;
  // The valid field is forced to 1 whatever the file holds, so a file cannot hand out a record
  // marked invalid.
  fromFile.valid = 1;
  s = fromFile;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int InitInput(void*, InputState* state) {
  std::lock_guard lock(driverMutex());
  DriverState& d = driver();
  // A call refused here leaves the caller's record alone and does not use up a pending
  // failNextInit.
  if (!state || state->valid <= 0 || d.open) return krv::input::kDriverFailed;
  if (d.failNextInit) {
    d.failNextInit = false;
    return krv::input::kDriverFailed;
  }
  // Defaults go in first and the file, if usable, replaces them whole. A record set through
  // TestDriverSetState before this call is therefore lost.
  fillDefaults(d.record);
  loadStateFile(d.record);
  d.open = true;
  d.lastOutput = 0;
  d.outputCount = 0;
  d.pollCount = 0;
  *state = d.record;
  return krv::input::kDriverOk;
}

#ifndef KRV_TEST_DRIVER_WITHOUT_POLL
__attribute__((visibility("default"))) int PollInput(InputState* state) {
  std::lock_guard lock(driverMutex());
  DriverState& d = driver();
  if (!state || !d.open) return krv::input::kDriverFailed;
  // A usable file replaces the record at each poll, and so wins over TestDriverSetState. Without
  // one the last record stays.
  loadStateFile(d.record);
  ++d.pollCount;
  *state = d.record;
  return krv::input::kDriverOk;
}
#endif

__attribute__((visibility("default"))) int SetOutput(uint32_t bits) {
  std::lock_guard lock(driverMutex());
  DriverState& d = driver();
  if (!d.open) return krv::input::kDriverFailed;
  // Only the low 16 bits are kept: 0x12345 is remembered as 0x2345.
  d.lastOutput = bits & 0xFFFFu;
  ++d.outputCount;
  return krv::input::kDriverOk;
}

__attribute__((visibility("default"))) int CloseInput() {
  std::lock_guard lock(driverMutex());
  // Only the flag drops. The record, last output and counters stay readable until the next
  // successful InitInput.
  driver().open = false;
  return krv::input::kDriverOk;
}

__attribute__((visibility("default"))) void TestDriverSetState(const InputState* state) {
  if (!state) return;
  std::lock_guard lock(driverMutex());
  // Saved before the whole record is overwritten, then put back, so the caller's valid field has
  // no effect.
  int32_t valid = driver().record.valid;
  driver().record = *state;
  driver().record.valid = valid;
}

__attribute__((visibility("default"))) void TestDriverGetState(InputState* state) {
  if (!state) return;
  std::lock_guard lock(driverMutex());
  *state = driver().record;
}

__attribute__((visibility("default"))) void TestDriverFailNextInit() {
  std::lock_guard lock(driverMutex());
  driver().failNextInit = true;
}

__attribute__((visibility("default"))) uint32_t TestDriverLastOutput() {
  std::lock_guard lock(driverMutex());
  return driver().lastOutput;
}

__attribute__((visibility("default"))) int TestDriverOutputCount() {
  std::lock_guard lock(driverMutex());
  return driver().outputCount;
}

__attribute__((visibility("default"))) int TestDriverPollCount() {
  std::lock_guard lock(driverMutex());
  return driver().pollCount;
}

__attribute__((visibility("default"))) int TestDriverIsOpen() {
  std::lock_guard lock(driverMutex());
  return driver().open ? 1 : 0;
}

}  // extern "C"
