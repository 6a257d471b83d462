/*
 * Turns changes in the 32-bit button word, and keys, into menu button bytes. The caller runs
 * keepHeldBits() before each apply(), so a change bit lasts one frame.
 */
#include "console/shell/button_mapping.h"

namespace krv::console {

std::span<const buttonMapEntry> buttonMapFor(uint32_t controlType) {
  if (controlType == 1) return kWheelButtonMap;
  return kStickButtonMap;
}

buttonPollResult cabinetButtonPoll::apply(uint32_t buttonBits, uint32_t controlType, ButtonStates& menu) {
  std::array<uint8_t, 32> now{};
  for (int i = 0; i < 32; ++i) now[size_t(i)] = (buttonBits >> i) & 1u ? kButtonDown : 0;
  buttonPollResult result;
  std::span<const buttonMapEntry> map = buttonMapFor(controlType);
  for (size_t e = 0; e < map.size(); ++e) {
    const size_t bit = size_t(map[e].bit);
    // previous_ starts as all zeros, so a button already held at the first poll counts as newly
    // pressed, TEST included.
    if (now[bit] == previous_[bit]) continue;
    menu[map[e].menuButton] = uint8_t(now[bit] | kButtonChanged);
    if (e == 0 && now[bit] == kButtonDown) result.testPressed = true;
  }
  result.bothVolumesHeld = now[kVolumeUpBit] && now[kVolumeDownBit];
  previous_ = now;
  return result;
}

void keepHeldBits(ButtonStates& menu) {
  // 0x81 (just pressed) becomes 0x80 (held), and 0x01 (just released) becomes 0.
  for (uint8_t& b : menu.state) b &= kButtonDown;
}

int menuButtonForKey(consoleKey key) {
  switch (key) {
    case consoleKey::kDown: return kSelectButton;
    case consoleKey::kUp: return kPreviousButton;
    case consoleKey::kRight: return kSetButton;
    case consoleKey::kLeft: return kDecreaseButton;
    case consoleKey::kEnter: return kSetButton;
    default: return -1;
  }
}

}  // namespace krv::console
