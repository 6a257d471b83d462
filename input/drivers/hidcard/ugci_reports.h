// The UGCI board's collections and reports as tables and pure decoders: the names of its
// HID collections, the joystick report, the coin drop report with its counter rule, and
// the expansion board's output report. The driver's reader threads call these under the
// driver mutex; the fuzz target and the tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/drivers/input_driver.h"

namespace krv::input::ugci {

inline constexpr uint16_t kVendorId = 0x078B;
inline constexpr uint16_t kProductId = 0x0020;

// Collections by (usage page, usage); the driver uses JOYSTICK, COIN DROP, EXPANSION
// BOARD, READ EEPROM and SET HARDWARE REV, the others are only named.
struct CollectionName {
  uint16_t usagePage;
  uint16_t usage;
  const char* name;
};
inline constexpr CollectionName kCollectionNames[] = {
    {0x91, 0x02, "COIN DROP"},
    {0x91, 0x03, "WATCHDOG"},
    {0x01, 0x04, "JOYSTICK"},
    {0x01, 0x80, "SYSTEM"},
    {0x01, 0x02, "TRACKBALL"},
    {0xFF, 0x01, "EXPANSION BOARD"},
    {0xFF, 0x10, "SERIAL NUMBER 1-7"},
    {0xFF, 0x20, "SERIAL NUMBER 8-14"},
    {0xFF, 0x30, "SERIAL NUMBER WR 1-7"},
    {0xFF, 0x40, "SERIAL NUMBER WR 8-14"},
    {0xFF, 0x50, "POLLING FLAGS"},
    {0xFF, 0x60, "BOOT DELAY"},
    {0xFF, 0x70, "KEY MAPPING 1"},
    {0xFF, 0x80, "KEY MAPPING 2"},
    {0xFF, 0x90, "KEY MAPPING 3"},
    {0x14, 0x24, "KEY MAPPING"},
    {0x14, 0x2B, "WRITE EEPROM"},
    {0x14, 0x2C, "READ EEPROM"},
    {0xFF, 0xA0, "SET HARDWARE REV"},
    {0x01, 0x06, "KEYBOARD"},
};
inline constexpr const char* kUnknownCollection = "UNKNOWN";
inline constexpr const char* kJoystick = "JOYSTICK";
inline constexpr const char* kCoinDrop = "COIN DROP";
inline constexpr const char* kExpansionBoard = "EXPANSION BOARD";
inline constexpr const char* kReadEeprom = "READ EEPROM";
inline constexpr const char* kSetHardwareRev = "SET HARDWARE REV";

const char* collectionName(uint16_t usagePage, uint16_t usage);

// Report lengths with the report id byte.
inline constexpr size_t kJoystickReportLength = 8;
inline constexpr size_t kCoinDropReportLength = 4;

// Joystick report: X, Y, (ignored), throttle, hat 0 or 1..8, a 16-bit button word.
// Buttons 0..4 are the player buttons, 5 emo, 6 VOLUP, 7 VOLDOWN, 8..10 AUX1..AUX3.
// Any other length changes nothing and returns false.
bool applyJoystickReport(const uint8_t* report, size_t size, InputState& state);

// The drop counter and switch byte of a coin drop report; false for another length.
bool decodeCoinDropReport(const uint8_t* report, size_t size, uint16_t& counter, uint8_t& switchByte);

// One coin drop collection's counter: the first report only sets the reference (never a
// drop), later reports are drops when the counter moved. A drop
// counts counter - reference coins, or 1 when that is outside 1..8.
class CoinDropCounter {
 public:
  struct Result {
    int coins = 0;         // coins of this report (0 = not a drop)
    bool switchOn = false; // for a report that is not a drop: its switch is pressed
  };
  Result onReport(uint16_t counter, uint8_t switchByte);

 private:
  bool seen_ = false;
  uint16_t reference_ = 0;
};

// Feature and output reports of the start-up and the outputs.
inline constexpr uint8_t kEepromReportId = 0x52;
inline constexpr size_t kEepromReportLength = 505;
inline constexpr uint8_t kEepromRevisionBit = 0x04;  // in byte 1
inline constexpr uint8_t kHardwareRevReportId = 0x20;
inline constexpr uint8_t kExpansionReportId = 8;

// Expansion board output report: id 8, the low 8 output bits inverted, 0; padded to
// `length` (at least 3 bytes). Only the low 8 bits reach the board.
std::vector<uint8_t> expansionOutputReport(uint32_t bits, size_t length);
// The hardware revision report: id 0x20, bytes 1 and 0; padded to `length`.
std::vector<uint8_t> hardwareRevisionReport(size_t length);

}  // namespace krv::input::ugci
