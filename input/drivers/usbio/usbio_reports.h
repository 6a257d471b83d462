// The USB IO card's reports as tables and pure decoders: the Joy-Warrior's joystick
// report, the IO-Warrior's pin report and output report, the DIP switch byte and what it
// selects, and the coin pulse rule. The driver's reader threads call these under the
// driver mutex; the fuzz target and the tests call them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/drivers/input_driver.h"

namespace krv::input::usbio {

// The two chips of the card, by vendor and product id.
inline constexpr uint16_t kVendorId = 0x07C0;
inline constexpr uint16_t kJoyWarriorProductId = 0x1126;
inline constexpr uint16_t kIoWarriorProductId = 0x1582;
inline constexpr int kJoyWarriorInterfaces = 1;
inline constexpr int kIoWarriorInterfaces = 2;

// Report lengths with the report id byte.
inline constexpr size_t kJoyWarriorReportLength = 9;
inline constexpr size_t kPinReportLength = 5;
inline constexpr size_t kOutputReportLength = 5;

// The special-mode command "read all pins" and where its answer holds port 3.
inline constexpr uint8_t kReadAllPins = 0xFF;
inline constexpr size_t kSpecialModePort3Byte = 4;

// A press of a coin input counts when it lasted longer than this.
inline constexpr uint32_t kMinCoinPulseMs = 30;

// The earlier card reads its switches from port 1 (pin report byte 2), the current one
// from port 3 (byte 4); both keep bits 4..7 for TEST, SERV, coin 1, coin 2, active low.
enum class UsbioVariant { kCurrent, kEarlier };

// Joy-Warrior report byte 7 and byte 8 bits.
struct JoyWarriorBits {
  static constexpr uint8_t kButtons0to4 = 0x1F;  // byte 7 bits 0..4
  static constexpr uint8_t kEmo = 0x20;          // byte 7
  static constexpr uint8_t kVolUp = 0x40;        // byte 7
  static constexpr uint8_t kVolDown = 0x80;      // byte 7
  static constexpr uint8_t kAux1to3 = 0x07;      // byte 8 bits 0..2
  static constexpr int kUpperShift = 3;          // byte 8 bits 3..6: buttons 5..8 or the hat
  static constexpr uint8_t kHatUp = 0x08, kHatRight = 0x10, kHatDown = 0x20, kHatLeft = 0x40;
};

// Pin report switch bits (in port 3, or port 1 on the earlier card); 0 = active.
struct PinBits {
  static constexpr uint8_t kTest = 0x10;
  static constexpr uint8_t kServ = 0x20;
  static constexpr uint8_t kCoin[2] = {0x40, 0x80};
  static constexpr uint8_t kDips = 0x0F;  // port 3 bits 0..3 on the current card
};

// Stores a 9-byte Joy-Warrior report into `state`: axes, buttons 0..4, emo, VOLUP,
// VOLDOWN, AUX1..3 and, by controlType, buttons 5..8 (1) or the hat (0). Any other
// length changes nothing and returns false.
bool applyJoyWarriorReport(const uint8_t* report, size_t size, uint32_t controlType, InputState& state);

// The switch inputs of a pin report, decoded (true = pressed).
struct PinSwitches {
  bool test = false;
  bool serv = false;
  bool coin[2] = {false, false};
};
// False for a report that is not 5 bytes long.
bool decodePinReport(const uint8_t* report, size_t size, UsbioVariant variant, PinSwitches& out);

// One coin input: a press noted when it starts, counted when it ends after more than
// kMinCoinPulseMs.
class CoinPulse {
 public:
  // Returns true when this change ends a press that counts as one pulse.
  bool update(bool pressed, uint32_t nowMs);

 private:
  bool pressed_ = false;
  uint32_t pressedAtMs_ = 0;
};

// The IO-Warrior output report for an output word: report id 0, port 0 (bits 0..7),
// port 1 (bits 8..15, with 0xF0 kept high on the earlier card), ports 2 and 3 at 0xFF.
std::array<uint8_t, kOutputReportLength> outputReport(uint32_t bits, UsbioVariant variant);

// The DIP switch byte from port 3: the low four bits inverted, the high four set.
uint8_t dipByte(uint8_t port3);

// What the DIP switches select.
struct DipSelection {
  uint32_t controlType = 0;
  uint32_t motionType = 0;
  std::string motionDrv;
};
DipSelection selectionFromDips(uint8_t dips);

// Stored library paths of the motion drivers (the motion server maps them to its own).
inline constexpr const char* kMotionDriverPath = "C:\\Korvane\\motionDrv.dll";
inline constexpr const char* kNoMotionDriverPath = "C:\\Korvane\\mdi_none.dll";

}  // namespace krv::input::usbio
