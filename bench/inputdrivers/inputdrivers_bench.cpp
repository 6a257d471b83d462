// What the board drivers cost: decoding one report or packet, splitting a report
// descriptor, and the time a GCI packet takes from the serial line (a pseudo-terminal)
// into the record PollInput returns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/hid_report_descriptor.h"
#include "input/drivers/hidcard/ugci_reports.h"
#include "input/drivers/serial/gci_driver.h"
#include "input/drivers/serial/tests/gci_board.h"
#include "input/drivers/usbio/usbio_reports.h"
#include "platform/debug_out.h"

namespace {

using namespace krv::input;

void BM_GciPacketCheckAndDecode(benchmark::State& state) {
  gci::testing::PacketFields f;
  f.byte12 = 0x20;
  auto p = gci::testing::packet(f);
  for (auto _ : state) {
    bool ok = gci::isValidPacket(p.data(), p.size());
    benchmark::DoNotOptimize(ok);
    gci::GciInputs in = gci::decodePacket(p.data());
    benchmark::DoNotOptimize(in);
  }
}
BENCHMARK(BM_GciPacketCheckAndDecode);

void BM_JoyWarriorReport(benchmark::State& state) {
  uint8_t r[9] = {0, 0xFF, 0x03, 0x10, 0x02, 0, 0, 0x3F, 0x18};
  InputState s{};
  for (auto _ : state) {
    usbio::applyJoyWarriorReport(r, sizeof r, 0, s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_JoyWarriorReport);

void BM_UgciCoinDrop(benchmark::State& state) {
  ugci::CoinDropCounter c;
  uint16_t counter = 0;
  for (auto _ : state) {
    auto r = c.onReport(++counter, 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UgciCoinDrop);

void BM_ReportDescriptorSplit(benchmark::State& state) {
  // Six collections of three input fields each, with report ids.
  std::vector<uint8_t> d;
  for (uint8_t c = 1; c <= 6; ++c) {
    std::vector<uint8_t> one = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, c,    0x75, 0x08, 0x95, 0x03, 0x81,
                                0x02, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02, 0x95, 0x04, 0x91, 0x02, 0xC0};
    d.insert(d.end(), one.begin(), one.end());
  }
  std::vector<hid::TopLevelCollection> out;
  for (auto _ : state) {
    bool ok = hid::parseReportDescriptor(d.data(), d.size(), out, nullptr);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ReportDescriptorSplit);

// Packet written into the far end of the line -> visible in PollInput. The driver's own
// read loop is what is measured; this thread polls the record as fast as it can.
void BM_GciPacketToRecord(benchmark::State& state) {
  krv::testkit::TestWorld world;
  krv::platform::DebugCapture quiet;
  gci::testing::GciBoard board;
  if (!board.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  krv::writeText(krv::kRootKey, gci::kSerialPortSetting, board.portName());
  gci::GciDriver driver;
  InputState s{};
  s.valid = 1;
  if (driver.initInput(nullptr, &s) != kDriverOk) {
    state.SkipWithError("driver did not open");
    return;
  }
  uint8_t x = 0;
  for (auto _ : state) {
    gci::testing::PacketFields f;
    f.x = ++x;
    auto p = gci::testing::packet(f);
    auto start = std::chrono::steady_clock::now();
    board.send(p);
    InputState r{};
    do {
      driver.pollInput(&r);
    } while (r.axis[0] != x);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  driver.closeInput();
}
BENCHMARK(BM_GciPacketToRecord)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
