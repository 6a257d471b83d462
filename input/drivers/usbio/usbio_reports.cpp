/*
 * Turns raw card reports into InputState fields, pin switches, coin pulses and DIP selections, and
 * output words into reports. The decoders check pointer and length before writing, so a rejected
 * report leaves the caller's data as it was. Only CoinPulse keeps anything between calls.
 */
#include "input/drivers/usbio/usbio_reports.h"

#include "input/drivers/common/hat.h"

namespace krv::input::usbio {

bool applyJoyWarriorReport(const uint8_t* r, size_t size, uint32_t controlType, InputState& s) {
  if (!r || size != kJoyWarriorReportLength) return false;
  using B = JoyWarriorBits;
  // Low byte first: bytes 1 and 2 holding 0x34, 0x12 give 0x1234.
  for (int a = 0; a < 3; ++a) s.axis[a] = r[1 + 2 * a] | (r[2 + 2 * a] << 8);
  for (int b = 0; b < 5; ++b) s.button[b] = (r[7] >> b) & 1;
  s.emo = (r[7] & B::kEmo) ? 1 : 0;
  s.opSwitch[kOpSwitchVolUp] = (r[7] & B::kVolUp) ? 1 : 0;
  s.opSwitch[kOpSwitchVolDown] = (r[7] & B::kVolDown) ? 1 : 0;
  for (int a = 0; a < 3; ++a) s.aux[a] = (r[8] >> a) & 1;
  // Buttons 5..8 and the hat share the same bits; control types 2 and 3 leave both fields
  // untouched.
  if (controlType == 1) {
    for (int b = 0; b < 4; ++b) s.button[5 + b] = (r[8] >> (B::kUpperShift + b)) & 1;
  } else if (controlType == 0) {
    s.pov = povFromHat(r[8] & B::kHatUp, r[8] & B::kHatRight, r[8] & B::kHatDown, r[8] & B::kHatLeft);
  }
  return true;
}

bool decodePinReport(const uint8_t* r, size_t size, UsbioVariant variant, PinSwitches& out) {
  if (!r || size != kPinReportLength) return false;
  uint8_t port = variant == UsbioVariant::kCurrent ? r[4] : r[2];
  out.test = !(port & PinBits::kTest);
  out.serv = !(port & PinBits::kServ);
  for (int c = 0; c < 2; ++c) out.coin[c] = !(port & PinBits::kCoin[c]);
  return true;
}

bool CoinPulse::update(bool pressed, uint32_t nowMs) {
  if (pressed == pressed_) return false;
  pressed_ = pressed;
  if (pressed) {
    pressedAtMs_ = nowMs;
    return false;
  }
  // Pressed at 0xFFFFFFF0 and released at 0x10 is 32 ms, so it counts; exactly 30 does not.
  return nowMs - pressedAtMs_ > kMinCoinPulseMs;  // wraps like the tick itself
}

std::array<uint8_t, kOutputReportLength> outputReport(uint32_t bits, UsbioVariant variant) {
  uint8_t port1 = static_cast<uint8_t>(bits >> 8);
  if (variant == UsbioVariant::kEarlier) port1 |= 0xF0;  // its switch pins stay inputs
  return {0, static_cast<uint8_t>(bits), port1, 0xFF, 0xFF};
}

// Port value 0x0A gives 0xF5, which selects control type 1 and motion type 3.
uint8_t dipByte(uint8_t port3) { return static_cast<uint8_t>(0xF0 | (~port3 & PinBits::kDips)); }

DipSelection selectionFromDips(uint8_t d) {
  DipSelection s;
  s.controlType = d & 3;
  switch (d & 0xC) {
    case 4: s.motionType = 3; break;
    case 8: s.motionType = s.controlType == 1 ? 4 : 5; break;
    default: s.motionType = 0; break;
  }
  s.motionDrv = s.motionType != 0 ? kMotionDriverPath : kNoMotionDriverPath;
  return s;
}

}  // namespace krv::input::usbio
