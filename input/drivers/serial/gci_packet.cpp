/*
 * Checks a packet's leading byte and XOR nibble and decodes its bits into separate inputs;
 * decodePacket checks nothing itself, so isValidPacket has to come first.
 */
#include "input/drivers/serial/gci_packet.h"

namespace krv::input::gci {

// XORs 27 nibbles, all but the low one of byte 0, which holds the expected result: with the other
// bytes zero, 0x22 passes and 0x21 fails.
uint8_t checkNibble(const uint8_t* p) {
  uint8_t x = p[0] >> 4;
  for (size_t i = 1; i < kPacketLength; ++i) x ^= (p[i] >> 4) ^ (p[i] & 0x0F);
  return x & 0x0F;
}

bool isValidPacket(const uint8_t* p, size_t size) {
  if (!p || size != kPacketLength) return false;
  if (!(p[0] < 16 || (p[0] >> 4) == 2)) return false;
  return checkNibble(p) == (p[0] & 0x0F);
}

GciInputs decodePacket(const uint8_t* p) {
  GciInputs in;
  for (int a = 0; a < 3; ++a) in.axis[a] = p[1 + a];
  const uint8_t b9 = p[9], b10 = p[10], b12 = p[12];
  in.button[0] = (b9 >> 7) & 1;
  // A byte 9 of 0x82 gives buttons 0 and 2.
  for (int b = 1; b <= 3; ++b) in.button[b] = (b9 >> (b - 1)) & 1;
  in.button[4] = (b10 >> 1) & 1;
  switch (b9 & HatBits::kMask) {
    case HatBits::kUp: in.pov = 0; break;
    case HatBits::kRight: in.pov = 9000; break;
    case HatBits::kDown: in.pov = 18000; break;
    case HatBits::kLeft: in.pov = 27000; break;
    default: in.pov = -1; break;
  }
  in.emo = b10 & 1;
  in.aux1 = (b10 >> 2) & 1;
  in.aux2 = (b10 >> 3) & 1;
  in.test = (b10 >> 4) & 1;
  in.volUp = (b10 >> 5) & 1;
  in.volDown = (b10 >> 6) & 1;
  in.serv = (b10 >> 7) & 1;
  in.coin[0] = (b12 >> 5) & 1;
  in.coin[1] = (b12 >> 4) & 1;
  return in;
}

}  // namespace krv::input::gci
