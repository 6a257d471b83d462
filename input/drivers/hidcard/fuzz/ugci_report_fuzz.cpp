// Arbitrary reports on the UGCI's joystick and coin drop collections, through the
// decoders the reader threads use. Input: records of [u8 kind: 0 joystick, 1 coin drop
// 0, 2 coin drop 1][u8 length][that many bytes]. Whatever arrives, switches stay 0 or
// 1, the hat one of its nine values, and coin counts grow by at most 8 per report.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/drivers/hidcard/ugci_reports.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
bool isSwitch(int32_t v) { return v == 0 || v == 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::input::ugci;
  krv::input::InputState s{};
  s.pov = -1;
  CoinDropCounter drops[2];
  size_t pos = 0;
  while (pos + 2 <= size) {
    int kind = data[pos] % 3;
    size_t len = data[pos + 1];
    pos += 2;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> report(data + pos, data + pos + len);  // exact size, so overreads are caught
    pos += len;
    if (kind == 0) {
      require(applyJoystickReport(report.data(), report.size(), s) == (report.size() == kJoystickReportLength));
    } else {
      uint16_t counter;
      uint8_t sw;
      if (decodeCoinDropReport(report.data(), report.size(), counter, sw)) {
        auto r = drops[kind - 1].onReport(counter, sw);
        require(r.coins >= 0 && r.coins <= 8);
        s.coinCount[kind - 1] += r.coins;
      }
    }
    for (int b = 0; b < 16; ++b) require(isSwitch(s.button[b]));
    for (int a = 0; a < 3; ++a) require(isSwitch(s.aux[a]) && s.axis[a] >= 0 && s.axis[a] <= 255);
    require(isSwitch(s.emo) && isSwitch(s.opSwitch[2]) && isSwitch(s.opSwitch[3]));
    require(s.pov == -1 || (s.pov >= 0 && s.pov <= 31500 && s.pov % 4500 == 0));
  }
  for (uint32_t bits : {0u, 0xFFu, static_cast<uint32_t>(size)}) {
    auto r = expansionOutputReport(bits, size % 16);
    require(r.size() >= 3 && r[0] == kExpansionReportId && r[1] == static_cast<uint8_t>(~bits));
  }
  return 0;
}
