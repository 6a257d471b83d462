// Any bytes from the serial line, cut into reads as the reader thread would get them
// (input: records of [u8 length][that many bytes]). Only a valid packet may be decoded,
// and a decoded packet gives switches of 0 or 1 and a hat of five values.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/drivers/serial/gci_packet.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
bool isSwitch(int32_t v) { return v == 0 || v == 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::input::gci;
  size_t pos = 0;
  while (pos < size) {
    size_t len = data[pos++];
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> read(data + pos, data + pos + len);  // exact size, so overreads are caught
    pos += len;
    if (!isValidPacket(read.data(), read.size())) continue;
    require(read.size() == kPacketLength);
    GciInputs in = decodePacket(read.data());
    for (int b = 0; b < 5; ++b) require(isSwitch(in.button[b]));
    require(isSwitch(in.emo) && isSwitch(in.aux1) && isSwitch(in.aux2) && isSwitch(in.test) && isSwitch(in.serv) &&
            isSwitch(in.volUp) && isSwitch(in.volDown));
    require(in.pov == -1 || in.pov == 0 || in.pov == 9000 || in.pov == 18000 || in.pov == 27000);
    for (int a = 0; a < 3; ++a) require(in.axis[a] >= 0 && in.axis[a] <= 255);
  }
  return 0;
}
