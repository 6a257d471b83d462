/*
 * Turns a joystick reading into the fixed block a game reads, and copies text into a caller's
 * buffer without splitting a character.
 */
#include "clientapi/input/joy_block.h"

#include <cstring>

namespace krv::clientapi {

static_assert(offsetof(KrvInputJoyBlock, x) == 0);
static_assert(offsetof(KrvInputJoyBlock, y) == 4);
static_assert(offsetof(KrvInputJoyBlock, throttle) == 8);
static_assert(offsetof(KrvInputJoyBlock, pov) == 32);
static_assert(offsetof(KrvInputJoyBlock, buttons) == 48);

void fillJoyBlock(KrvInputJoyBlock& block, int32_t x, int32_t y, int32_t throttle, uint32_t pov, uint32_t buttons) {
  std::memset(&block, 0, sizeof block);
  block.x = x;
  block.y = y;
  block.throttle = throttle;
  block.pov = pov;
  for (int i = 0; i < kJoyBlockButtons; ++i)
    if (buttons & (1u << i)) block.buttons[i] = kJoyBlockPressed;
}

void copyCut(std::string_view text, char* buffer, size_t size) {
  // One byte is kept for the terminator. "aé" is 3 bytes: with size 3, n starts at 2, lands on the
  // second byte of é and moves back to 1, leaving "a".
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // A cut inside a character moves back to its first byte (continuation bytes are 10xxxxxx).
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace krv::clientapi
