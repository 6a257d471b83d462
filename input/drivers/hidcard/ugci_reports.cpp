#include "input/drivers/hidcard/ugci_reports.h"

#include <algorithm>
#include <cstring>

namespace krv::input::ugci {

const char* collectionName(uint16_t usagePage, uint16_t usage) {
  for (const CollectionName& c : kCollectionNames)
    if (c.usagePage == usagePage && c.usage == usage) return c.name;
  return kUnknownCollection;
}

bool applyJoystickReport(const uint8_t* r, size_t size, InputState& s) {
  if (!r || size != kJoystickReportLength) return false;
  s.axis[0] = r[1];
  s.axis[1] = r[2];
  s.axis[2] = r[4];
  // Hat positions step by 45 degrees from up: 3 becomes (3 - 1) * 4500 = 9000, while 0 and values
  // above 8 give -1.
  s.pov = (r[5] >= 1 && r[5] <= 8) ? (r[5] - 1) * 4500 : -1;
  uint16_t w = static_cast<uint16_t>(r[6] | (r[7] << 8));
  for (int b = 0; b < 5; ++b) s.button[b] = (w >> b) & 1;
  s.emo = (w >> 5) & 1;
  s.opSwitch[kOpSwitchVolUp] = (w >> 6) & 1;
  s.opSwitch[kOpSwitchVolDown] = (w >> 7) & 1;
  for (int a = 0; a < 3; ++a) s.aux[a] = (w >> (8 + a)) & 1;
  return true;
}

bool decodeCoinDropReport(const uint8_t* r, size_t size, uint16_t& counter, uint8_t& switchByte) {
  if (!r || size != kCoinDropReportLength) return false;
  counter = static_cast<uint16_t>(r[1] | (r[2] << 8));
  switchByte = r[3];
  return true;
}

CoinDropCounter::Result CoinDropCounter::onReport(uint16_t counter, uint8_t switchByte) {
  bool drop;
  if (!seen_) {
    // The first report only sets the reference: its switch byte says nothing about a
    // coin, and counting it would credit one that was never inserted.
    seen_ = true;
    reference_ = counter;
    drop = false;
  } else {
    drop = counter != reference_;
  }
  Result r;
  if (!drop) {
    r.switchOn = switchByte != 0;
    return r;
  }
  // The counter is 16 bits and wraps; the difference is taken the same way.
  uint16_t d = static_cast<uint16_t>(counter - reference_);
  r.coins = (d >= 1 && d <= 8) ? d : 1;
  reference_ = counter;
  return r;
}

std::vector<uint8_t> expansionOutputReport(uint32_t bits, size_t length) {
  std::vector<uint8_t> r(std::max<size_t>(length, 3), 0);
  r[0] = kExpansionReportId;
  // Bits 0x05 go out as 0xFA.
  r[1] = static_cast<uint8_t>(~bits & 0xFF);
  return r;
}

std::vector<uint8_t> hardwareRevisionReport(size_t length) {
  std::vector<uint8_t> r(std::max<size_t>(length, 3), 0);
  r[0] = kHardwareRevReportId;
  r[1] = 1;
  return r;
}

}  // namespace krv::input::ugci
