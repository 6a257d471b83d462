// The datagram format byte for byte, and decoding that never passes the received length.
#include <gtest/gtest.h>

#include "link/interface_choice.h"
#include "link/wire.h"

namespace krv::link {
namespace {

// Each multi-byte field holds distinct bytes, so a swapped byte order or a field shifted by one
// shows up in the comparison. The version stays at its default, kProtocolVersion.
Header sampleHeader(MessageType type) {
  Header h;
  h.type = uint16_t(type);
  h.sequence = 0x01020304;
  h.node = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  h.cabinetId = 3;
  h.time = 0x11223344;
  return h;
}

// The 23 bytes sampleHeader must encode to, low byte first: sequence 0x01020304 becomes 04 03 02
// 01. The type needs only its low byte here because the largest message type is 64.
std::vector<uint8_t> headerBytes(uint8_t type) {
  return {0xE1, 0xA3, 0x04, 0xCA, 9, 0, type, 0, 0x04, 0x03, 0x02, 0x01,
          0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 3, 0x44, 0x33, 0x22, 0x11};
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies the message out, because the next call on the same builder overwrites the buffer.
std::vector<uint8_t> built(MessageBuilder& b, size_t length) { return {b.bytes(), b.bytes() + length}; }

TEST(LinkWire, EveryMessageTypeIsLaidOutByteForByte) {
  MessageBuilder b;
  ListEntry e;
  e.cabinetId = 0x0102;
  e.node = {1, 2, 3, 4, 5, 6};
  e.ip = 0x0A01A8C0;  // 192.168.1.10
  e.snapshot = 0x55667788;
  // The four zero bytes between address and snapshot are the reserved field, which ListEntry has
  // no member for.
  EXPECT_EQ(built(b, b.list(sampleHeader(MessageType::List), {e})),
            concat(headerBytes(1), {1, 0, 0x02, 0x01, 1, 2, 3, 4, 5, 6, 0xC0, 0xA8, 0x01, 0x0A, 0, 0, 0, 0,
                                    0x88, 0x77, 0x66, 0x55}));

  EXPECT_EQ(built(b, b.timeReply(sampleHeader(MessageType::TimeReply), {{9, 8, 7, 6, 5, 4}, 0xDEADBEEF})),
            concat(headerBytes(2), {9, 8, 7, 6, 5, 4, 0xEF, 0xBE, 0xAD, 0xDE}));

  SlotsPayload s;
  s.snapshot = 5;
  s.eventCount = 6;
  s.countdownRemaining = 0x0100;
  s.gameId = "RX";
  s.linkVersion = 2;
  // A slot's length counts a trailing zero byte as data, so the first slot is 4 plus four bytes.
  // The empty second slot is still sent, as a single length byte of 0.
  s.slots = {{'a', 'b', 'c', 0}, {}};
  EXPECT_EQ(built(b, b.slots(sampleHeader(MessageType::Slots), s)),
            concat(headerBytes(16), {5, 0, 0, 0, 6, 0, 0, 0, 0, 1, 0, 0, 2, 'R', 'X', 2, 0, 0, 0, 2, 0, 0, 0, 4,
                                     'a', 'b', 'c', 0, 0}));

  EXPECT_EQ(built(b, b.status(sampleHeader(MessageType::Status), {4, 2, 0x0C, 0x8003})),
            concat(headerBytes(32), {4, 2, 0x0C, 0, 0, 0, 0x03, 0x80, 0, 0}));

  const uint8_t payload[] = {0x10, 0x20, 0x30};
  // The six zeros after the flags byte are a fixed gap; the 16-bit length 3 follows them, then the
  // payload.
  EXPECT_EQ(built(b, b.data(sampleHeader(MessageType::Data), 1, payload, 3)),
            concat(headerBytes(64), {1, 0, 0, 0, 0, 0, 0, 3, 0, 0x10, 0x20, 0x30}));
}

TEST(LinkWire, LengthsMatchTheFixedSizes) {
  MessageBuilder b;
  EXPECT_EQ(b.list(sampleHeader(MessageType::List), std::vector<ListEntry>(16)), 23u + 2 + 20 * 16);
  EXPECT_EQ(b.timeReply(sampleHeader(MessageType::TimeReply), {}), 33u);
  EXPECT_EQ(b.status(sampleHeader(MessageType::Status), {}), 33u);
  std::vector<uint8_t> big(9000, 7);
  // The 9000 bytes are cut to 8160, and 32 + 8160 is exactly the 8192 bytes of the buffer.
  EXPECT_EQ(b.data(sampleHeader(MessageType::Data), 0, big.data(), big.size()), 32u + kMaxDataLength);
}

TEST(LinkWire, SlotsMessageThatWouldNotFitTheBufferIsRefused) {
  MessageBuilder b;
  SlotsPayload s;
  // Each slot takes 256 bytes with its length byte, so 40 need 10240 and cannot fit. With 31 the
  // message is 44 + 7936 = 7980 bytes; one more slot would pass 8192.
  s.slots.assign(40, std::vector<uint8_t>(255, 1));
  EXPECT_EQ(b.slots(sampleHeader(MessageType::Slots), s), 0u);
  s.slots.assign(31, std::vector<uint8_t>(255, 1));
  EXPECT_GT(b.slots(sampleHeader(MessageType::Slots), s), 0u);
}

TEST(LinkWire, HeaderCheckDiscardsShortWrongAndNewerDatagrams) {
  MessageBuilder b;
  size_t n = b.status(sampleHeader(MessageType::Status), {});
  std::vector<uint8_t> good(b.bytes(), b.bytes() + n);
  Header h;
  EXPECT_EQ(decodeHeader(good.data(), good.size(), h), HeaderCheck::Ok);
  EXPECT_EQ(h.cabinetId, 3);
  EXPECT_EQ(h.time, 0x11223344u);
  EXPECT_EQ(decodeHeader(good.data(), 1, h), HeaderCheck::Discard);
  // One byte short of a header: every field but the last, the time, can be read.
  EXPECT_EQ(decodeHeader(good.data(), 22, h), HeaderCheck::Discard);
  auto wrongMagic = good;
  wrongMagic[0] ^= 1;
  EXPECT_EQ(decodeHeader(wrongMagic.data(), wrongMagic.size(), h), HeaderCheck::Discard);
  auto older = good;
  older[4] = 8;
  EXPECT_EQ(decodeHeader(older.data(), older.size(), h), HeaderCheck::Discard);
  auto newer = good;
  newer[4] = 10;
  // Six bytes hold just the magic and the version. That is enough for NewerProtocol, since the
  // version is judged before the rest of the header is read.
  EXPECT_EQ(decodeHeader(newer.data(), 6, h), HeaderCheck::NewerProtocol);
}

TEST(LinkWire, CountsAndStringsAreLimitedToTheBytesPresent) {
  // A list that claims 300 entries but carries one and a half.
  auto list = concat(headerBytes(1), {44, 1});
  // The count bytes 44, 1 are 300. The 30 bytes after them hold one whole 20-byte entry, and the
  // remaining ten are ignored.
  list.resize(list.size() + 30, 0);
  EXPECT_EQ(decodeList(list.data(), list.size()).size(), 1u);

  // Slots: a game ID claiming 200 bytes with 2 present is cut, and the message ends there.
  auto cutGame = concat(headerBytes(16), {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 200, 'A', 'B'});
  // The cut game ID uses up the datagram, so the link version after it cannot be read and the
  // whole message is refused.
  EXPECT_FALSE(decodeSlots(cutGame.data(), cutGame.size()).has_value());

  // A slot count of four billion with three slot bytes left gives at most three slots.
  auto manySlots = concat(headerBytes(16), {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'G', 0, 0, 0, 0, 0xFF, 0xFF,
                                            0xFF, 0xFF, 1, 'x', 9});
  // Three bytes follow the count, so three slots are made. The first takes 1 and 'x', the second
  // reads the length 9 and gets nothing, and the third finds no length byte and stays empty.
  auto s = decodeSlots(manySlots.data(), manySlots.size());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->gameId, "G");
  ASSERT_EQ(s->slots.size(), 3u);
  EXPECT_EQ(s->slots[0], std::vector<uint8_t>{'x'});
  EXPECT_EQ(s->slots[1], std::vector<uint8_t>{});  // length 9 with nothing behind it
  EXPECT_EQ(s->slots[1].size(), 0u);

  // Data claiming 8000 bytes with 2 present.
  auto data = concat(headerBytes(64), {0, 0, 0, 0, 0, 0, 0, 0x40, 0x1F, 'h', 'i'});
  // The length bytes 0x40, 0x1F are 8000. Unlike a missing fixed field, a short body is accepted
  // with what arrived.
  auto d = decodeData(data.data(), data.size());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->data.size(), 2u);

  // A status payload needs ten bytes and has three; the time reply below is short in the same way.
  auto shortStatus = concat(headerBytes(32), {4, 1, 0});
  EXPECT_FALSE(decodeStatus(shortStatus.data(), shortStatus.size()).has_value());
  auto shortReply = concat(headerBytes(2), {1, 2, 3});
  EXPECT_FALSE(decodeTimeReply(shortReply.data(), shortReply.size()).has_value());
}

TEST(LinkInterfaceChoice, WantedAddressWithWildcardsOrLastNonLoopback) {
  const std::vector<NetInterface> ifs = {
      {"lo", *parseDottedAddress("127.0.0.1"), *parseDottedAddress("255.0.0.0")},
      {"eth0", *parseDottedAddress("192.168.1.20"), *parseDottedAddress("255.255.255.0")},
      {"eth1", *parseDottedAddress("10.0.5.7"), *parseDottedAddress("255.255.0.0")},
  };
  struct Case {
    const char* wanted;
    std::optional<size_t> chosen;
  } cases[] = {
      {nullptr, 2},           {"192.168.1.20", 1}, {"192.168.255.255", 1}, {"10.0.255.255", 2},
      {"255.255.255.255", 1}, {"10.0.5.8", std::nullopt}, {"127.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<uint32_t> wanted;
    if (c.wanted) wanted = parseDottedAddress(c.wanted);
    EXPECT_EQ(chooseInterface(wanted, ifs), c.chosen) << (c.wanted ? c.wanted : "(none)");
  }
  // With only the loopback present there is nothing to choose.
  EXPECT_EQ(chooseInterface(std::nullopt, {ifs[0]}), std::nullopt);
  EXPECT_EQ(formatAddress(ifs[2].broadcast()), "10.0.255.255");
  // Covers too few and too many octets, a value above 255, letters and a trailing space.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1.2.3.4 "})
    EXPECT_FALSE(parseDottedAddress(bad).has_value()) << bad;
}

}  // namespace
}  // namespace krv::link
