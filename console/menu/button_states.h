// The four menu buttons as the shell hands them to the pages each frame. Each byte:
// bit 7 (0x80) the button is down, bit 0 (0x01) it changed since the previous frame.
// 0x81 pressed in this frame, 0x80 held, 0x01 released, 0x00 up.
#pragma once

#include <cstdint>

namespace krv::console {

enum MenuButton : int {
  kSelectButton = 0,    // Select: move to the next item
  kPreviousButton = 1,  // move to the previous item
  kSetButton = 2,       // Set: activate the item, or increase its value
  kDecreaseButton = 3,  // decrease the item's value (also activates)
};

inline constexpr uint8_t kButtonDown = 0x80;
inline constexpr uint8_t kButtonChanged = 0x01;
inline constexpr uint8_t kButtonPressed = 0x81;
inline constexpr uint8_t kButtonHeld = 0x80;

struct ButtonStates {
  uint8_t state[4] = {0, 0, 0, 0};

  uint8_t& operator[](int button) { return state[button & 3]; }
  uint8_t operator[](int button) const { return state[button & 3]; }
  bool pressed(int button) const { return (*this)[button] == kButtonPressed; }
  bool held(int button) const { return (*this)[button] == kButtonHeld; }
};

}  // namespace krv::console
