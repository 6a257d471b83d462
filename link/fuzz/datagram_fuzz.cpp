// Feeds arbitrary datagrams to a fresh link engine that is linking. Input: records of
// [u8 ms to advance][u16 little-endian length][that many bytes]; the engine ticks between
// records. Whatever arrives must never crash it or make it read past a datagram.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/link_engine.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace {

struct NullSignals : krv::link::LinkSignals {
  void requestOperatorConsole() override {}
  void reportError(uint32_t, const std::string&) override {}
};

struct CountingTransport : krv::link::LinkTransport {
  size_t sent = 0;
  void send(uint32_t, const uint8_t*, size_t length) override { sent += length; }
};

// The engine reads and writes settings: a store of its own in a folder of its own,
// removed when the fuzzer ends.
std::string gSettingsDir;

void removeOwnSettings() {
  std::error_code ec;
  if (!gSettingsDir.empty()) std::filesystem::remove_all(gSettingsDir, ec);
}

}  // namespace

// Runs before the fuzzer starts any thread, so the environment may still change.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = std::filesystem::temp_directory_path().string() + "/krv-link-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 0;  // the engine then runs without a store
  gSettingsDir = buf.data();
  setenv("KRV_SETTINGS", (gSettingsDir + "/settings.db").c_str(), 1);
  std::atexit(removeOwnSettings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static krv::platform::DebugCapture quiet;  // keep the log lines off the fuzzer's output
  quiet.clear();
  krv::platform::ManualClock clock;
  NullSignals signals;
  CountingTransport transport;
  krv::link::LinkIdentity id;
  id.node = {2, 0, 0, 0, 0, 1};
  id.ip = 0x0100000A;
  id.broadcast = 0xFF00000A;
  krv::link::LinkEngine engine(clock, signals, &transport, id);
  engine.start();
  engine.setGame("FUZZ");
  engine.setNumSlots(2);
  engine.setSlotBytes(0, {'k', 0});
  engine.linkBegin(size > 0 ? data[0] & 0x0F : 0);

  size_t pos = size > 0 ? 1 : 0;
  while (pos + 3 <= size) {
    clock.advanceMs(data[pos]);
    size_t len = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
    pos += 3;
    if (len > size - pos) len = size - pos;
    engine.handleDatagram(data + pos, len, 0);
    pos += len;
    engine.tick(uint32_t(pos));
    int32_t from = 0;
    std::vector<uint8_t> out;
    engine.receive(from, out);
  }
  for (int id2 = 0; id2 <= 17; ++id2) {
    (void)engine.linkHostId(id2);
    (void)engine.isLinkable(id2);
    (void)engine.countdownRemaining(id2);
    (void)engine.slotBytes(id2, 0);
  }
  return 0;
}
