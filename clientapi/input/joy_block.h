// What KrvInputGetJoyInfo and KrvInputMotionTutorial hand back to a game, apart from the
// call itself: the 80-byte joystick block, and texts cut to the game's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvane/krv_input_api.h"

namespace krv::clientapi {

// Only buttons 0..14 of the button word reach the block.
inline constexpr int kJoyBlockButtons = 15;
inline constexpr uint8_t kJoyBlockPressed = 0x80;

// Clears the whole block, then X, Y, throttle, hat and one byte per button.
void fillJoyBlock(KrvInputJoyBlock& block, int32_t x, int32_t y, int32_t throttle, uint32_t pov, uint32_t buttons);

// Copies text into buffer[size] with its terminator, cut so that it fits and never in the
// middle of a UTF-8 character. size must be at least 1.
void copyCut(std::string_view text, char* buffer, size_t size);

}  // namespace krv::clientapi
