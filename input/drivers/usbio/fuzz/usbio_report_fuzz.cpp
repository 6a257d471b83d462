// Arbitrary reports from both chips of the USB IO card, at arbitrary times, through the
// decoders the reader threads use. Input: records of [u8 kind: bit 0 pin/joystick,
// bit 1 earlier card, bits 2-3 control type][u8 ms to advance][u8 length][that many
// bytes]. Whatever arrives, the record keeps its shape: switches 0 or 1, the hat one of
// its nine values, coin counts that never fall.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/drivers/usbio/usbio_reports.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}
bool isSwitch(int32_t v) { return v == 0 || v == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::input::usbio;
  krv::input::InputState s{};
  s.pov = -1;
  s.emo = 1;
  CoinPulse coins[2];
  uint32_t now = 0;
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint8_t kind = data[pos];
    now += data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> report(data + pos, data + pos + len);  // exact size, so overreads are caught
    pos += len;
    UsbioVariant variant = (kind & 2) ? UsbioVariant::kEarlier : UsbioVariant::kCurrent;
    int32_t before[2] = {s.coinCount[0], s.coinCount[1]};
    if (kind & 1) {
      PinSwitches p;
      if (decodePinReport(report.data(), report.size(), variant, p)) {
        for (int c = 0; c < 2; ++c)
          if (coins[c].update(p.coin[c], now)) ++s.coinCount[c];
      }
    } else {
      bool took = applyJoyWarriorReport(report.data(), report.size(), (kind >> 2) & 3, s);
      require(took == (report.size() == kJoyWarriorReportLength));
    }
    for (int c = 0; c < 2; ++c) require(s.coinCount[c] >= before[c]);
    for (int b = 0; b < 16; ++b) require(isSwitch(s.button[b]));
    for (int a = 0; a < 3; ++a) require(isSwitch(s.aux[a]) && s.axis[a] >= 0 && s.axis[a] <= 0xFFFF);
    require(isSwitch(s.emo) && isSwitch(s.opSwitch[2]) && isSwitch(s.opSwitch[3]));
    require(s.pov == -1 || (s.pov >= 0 && s.pov <= 31500 && s.pov % 4500 == 0));
  }
  auto out = outputReport(size, UsbioVariant::kEarlier);
  require((out[2] & 0xF0) == 0xF0);
  require((dipByte(static_cast<uint8_t>(size)) & 0xF0) == 0xF0);
  return 0;
}
