// The GCI board's serial protocol: its 4-byte commands and its 14-byte status packets with
// their check nibble. The reader thread checks and decodes packets here; the fuzz target
// and the tests call these directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv::input::gci {

inline constexpr size_t kPacketLength = 14;
inline constexpr size_t kCommandLength = 4;

// Board commands.
inline constexpr const char* kStopPeriodicPackets = "=00\r";
inline constexpr const char* kStopEventPackets = "100\r";
inline constexpr const char* kPacketOnEveryChange = "121\r";
inline constexpr const char* kSendPacketNow = "010\r";
// The byte sent before the first command, ending whatever the board was receiving.
inline constexpr uint8_t kResync = 0xFF;
// Byte 0 of the packet that stands in for a read that failed or came short.
inline constexpr uint8_t kInvalidPacketByte0 = 0xF0;

// Valid: byte 0 below 16 or its high nibble 2 (the packet types), and its low nibble
// equal to the XOR of its high nibble with both nibbles of bytes 1 to 13.
bool isValidPacket(const uint8_t* packet, size_t size);
// The check nibble a packet's bytes 1..13 and type give (for building test packets).
uint8_t checkNibble(const uint8_t* packet);

// What a valid packet says.
struct GciInputs {
  int32_t axis[3] = {127, 127, 127};
  int32_t pov = -1;
  int32_t button[5] = {};
  int32_t emo = 1;
  int32_t aux1 = 0, aux2 = 0;
  int32_t test = 0, serv = 0, volUp = 0, volDown = 0;
  bool coin[2] = {false, false};
};
// Decodes a packet that isValidPacket accepted.
GciInputs decodePacket(const uint8_t* packet);

// Byte 9 hat bits; only one direction alone is a hat position, anything else centred.
struct HatBits {
  static constexpr uint8_t kMask = 0x78;
  static constexpr uint8_t kUp = 0x20, kRight = 0x10, kDown = 0x40, kLeft = 0x08;
};

}  // namespace krv::input::gci
