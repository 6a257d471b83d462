// How the cabinet's buttons and the keyboard drive the four menu buttons: the two
// mapping tables (driving wheel, every other control type) kept as data in their
// order, the per-frame button poll over the 32 button bits, and the keyboard keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/menu/button_states.h"

namespace krv::console {

// Bits of the button word (GetJoyInfo).
inline constexpr int kTestBit = 20;
inline constexpr int kServiceBit = 21;
inline constexpr int kVolumeUpBit = 22;
inline constexpr int kVolumeDownBit = 23;

struct buttonMapEntry {
  const char* cabinetButton;
  int bit;
  int menuButton;
};

// ControlType 1 (driving wheel and pedals). The first entry of each table is TEST.
inline constexpr std::array<buttonMapEntry, 10> kWheelButtonMap = {{
    {"TEST", 20, kSelectButton},
    {"SERVICE", 21, kSetButton},
    {"volume up", 22, kSetButton},
    {"volume down", 23, kDecreaseButton},
    {"wheel button", 0, kSetButton},
    {"abort", 1, kSelectButton},
    {"music", 2, kSetButton},
    {"view 1", 3, kSelectButton},
    {"view 2", 4, kDecreaseButton},
    {"view 3", 5, kPreviousButton},
}};

// Every other control type.
inline constexpr std::array<buttonMapEntry, 9> kStickButtonMap = {{
    {"TEST", 20, kSelectButton},
    {"SERVICE", 21, kSetButton},
    {"volume up", 22, kSetButton},
    {"volume down", 23, kDecreaseButton},
    {"joystick switch 2", 2, kSelectButton},
    {"thumb button", 4, kPreviousButton},
    {"trigger", 0, kSetButton},
    {"switch 1", 1, kDecreaseButton},
    {"switch 3", 3, kPreviousButton},
}};

std::span<const buttonMapEntry> buttonMapFor(uint32_t controlType);

// What one poll saw of TEST.
struct buttonPollResult {
  bool testPressed = false;       // TEST went down in this poll
  bool bothVolumesHeld = false;   // volume up and volume down are down now
};

// The cabinet buttons as the shell polls them every frame: the previous state of the
// 32 buttons, and the table in use.
class cabinetButtonPoll {
 public:
  // Applies one reading of the 32 button bits: every table entry whose button changed
  // sets its menu button byte to the new state with bit 0 set (0x81 pressed, 0x01
  // released); a later entry for the same menu button overwrites an earlier one.
  buttonPollResult apply(uint32_t buttonBits, uint32_t controlType, ButtonStates& menu);

 private:
  std::array<uint8_t, 32> previous_{};
};

// Clears the change bits of the previous frame (keeps bit 7 of each byte).
void keepHeldBits(ButtonStates& menu);

// The keys the console reads from a keyboard.
enum class consoleKey { kDown, kUp, kRight, kLeft, kEnter, kF1, kEscape, kOther };

// The menu button a key drives (-1 for none): Down 0, Up 1, Right 2, Left 3, Enter 2.
int menuButtonForKey(consoleKey key);

}  // namespace krv::console
