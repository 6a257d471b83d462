// The joystick block and the tutorial texts as a game receives them.
#include "clientapi/input/joy_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace krv::clientapi {
namespace {

// Checks the two conversions behind the joystick and tutorial calls directly, with no server or
// bus. fillJoyBlock spreads axes, hat and a button mask over the block's bytes; copyCut fits text
// into a buffer of given size. Both tests walk a table of cases and fill the target with a marker
// first, so that bytes left unwritten or written out of bounds are noticed.
TEST(JoyBlock, HoldsAxesHatAndButtonsZeroToFourteenAtTheirOffsets) {
  struct Case {
    uint32_t buttons;
    std::vector<int> pressedBytes;  // indexes into buttons[]
  } cases[] = {
      {(1u << 0) | (1u << 20), {0}},          // TEST (bit 20) reaches no byte
      {0x7FFFu, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {1u << 15, {}},                          // button 15 is not copied
      {0xFFFF8000u, {}},                       // nor any operator bit
      {(1u << 3) | (1u << 14) | (1u << 16), {3, 14}},
  };
  for (const Case& c : cases) {
    KrvInputJoyBlock block;
    std::memset(&block, 0xAA, sizeof block);
    fillJoyBlock(block, -5, 200, 127, 9000, c.buttons);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    int32_t x, y, z;
    uint32_t pov;
    // Reading at fixed byte offsets tests the layout a game relies on, which member names would
    // hide.
    std::memcpy(&x, bytes + 0, 4);
    std::memcpy(&y, bytes + 4, 4);
    std::memcpy(&z, bytes + 8, 4);
    std::memcpy(&pov, bytes + 32, 4);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(z, 127);
    EXPECT_EQ(pov, 9000u);
    for (int i = 12; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    for (int i = 36; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    // All 32 button bytes are checked, so mask bits 15 to 31 must leave no trace in any of them.
    for (int i = 0; i < 32; ++i) {
      bool pressed = std::find(c.pressedBytes.begin(), c.pressedBytes.end(), i) != c.pressedBytes.end();
      EXPECT_EQ(bytes[48 + i], pressed ? 0x80 : 0) << "buttons 0x" << std::hex << c.buttons << " byte " << std::dec << 48 + i;
    }
  }
}

// The size includes the terminator: size 5 leaves room for "tuto". In size 3, "a" and half of the
// two-byte character would fit, so the cut moves back to "a".
TEST(JoyBlock, TextIsCutToTheBufferWithItsTerminatorNeverInsideACharacter) {
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"", 1, ""},
      {"tutorial.bmp", 1, ""},
      {"tutorial.bmp", 5, "tuto"},
      {"tutorial.bmp", 12, "tutorial.bm"},
      {"tutorial.bmp", 13, "tutorial.bmp"},
      {"tutorial.bmp", 256, "tutorial.bmp"},
      {"a\xC3\xA9z", 3, "a"},        // "é" takes two bytes: not cut in half
      {"a\xC3\xA9z", 4, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},  // two three-byte characters
  };
  for (const Case& c : cases) {
    // Four spare marker bytes follow the usable part, so the first byte past it can be inspected
    // legally.
    std::string buffer(c.size + 4, '#');
    copyCut(c.text, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.text << " into " << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

}  // namespace
}  // namespace krv::clientapi
