/*
 * Turns link messages into bytes and back. A received datagram goes through decodeHeader first,
 * then to the decoder for its type; the payload decoders start behind the header and check neither
 * magic nor type themselves. Reader and Writer hold the position and the bounds check for both
 * directions: a read that does not fit fails and changes nothing, and a write that does not fit
 * makes the whole message count as length 0. The builder's methods share one buffer, so a message
 * must be sent or copied before the next is built.
 */
#include "link/wire.h"

#include <algorithm>
#include <cstring>

namespace krv::link {
namespace {

// Ties the layout table to the size constant: the last field starts at 19 and is 4 wide, giving
// 23.
static_assert(kHeaderLayout[6].offset + kHeaderLayout[6].width == kHeaderSize);
static_assert(kListEntryLayout[4].offset + kListEntryLayout[4].width == kListEntrySize);

// Sequential little-endian reader that refuses to pass the end.
class Reader {
 public:
  // The start is limited to the length so that remaining() cannot wrap. A 10-byte datagram read
  // from offset 23 starts at 10 with nothing left.
  Reader(const uint8_t* data, size_t length, size_t start) : data_(data), length_(length), pos_(std::min(start, length)) {}
  size_t remaining() const { return length_ - pos_; }
  bool u8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (remaining() < 2) return false;
    // Low byte first: 0x2C, 0x01 gives 0x012C, which is 300.
    v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (remaining() < 4) return false;
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
        uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool node(NodeId& n) {
    if (remaining() < n.size()) return false;
    std::memcpy(n.data(), data_ + pos_, n.size());
    pos_ += n.size();
    return true;
  }
  bool skip(size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  // Takes up to n bytes (fewer when the datagram ends first).
  void bytesUpTo(size_t n, std::vector<uint8_t>& out) {
    n = std::min(n, remaining());
    out.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
  }
  // u8 length, then that many bytes (limited to what is present).
  bool lengthPrefixed(std::vector<uint8_t>& out) {
    // Fails only when the length byte itself is missing. A body cut short still succeeds, so the
    // caller sees it only in the size of out.
    uint8_t len = 0;
    if (!u8(len)) return false;
    bytesUpTo(len, out);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_;
};

// Appends to a fixed buffer. The first write that does not fit clears ok_, and later ones are
// ignored even if they would fit, so no field can follow a gap and one check in finish() covers
// the message.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}
  bool ok() const { return ok_; }
  size_t size() const { return pos_; }
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
  }
  void put(const uint8_t* p, size_t n) {
    // pos_ never passes cap_, so the subtraction cannot wrap.
    if (!ok_ || cap_ - pos_ < n) {
      ok_ = false;
      return;
    }
    // An empty vector may give a null pointer, which memcpy does not allow even for zero bytes.
    if (n) std::memcpy(buf_ + pos_, p, n);
    pos_ += n;
  }
  void zeros(size_t n) {
    static const uint8_t z[8] = {};
    while (n > 0) {
      // Written in pieces of at most eight: six zeros take one pass, ten would take 8 and 2.
      size_t k = std::min(n, sizeof z);
      put(z, k);
      n -= k;
    }
  }
  void header(const Header& h) {
    // The magic comes from the constant, but the version is taken from h.
    u32(kLinkMagic);
    u16(h.version);
    u16(h.type);
    u32(h.sequence);
    put(h.node.data(), h.node.size());
    u8(h.cabinetId);
    u32(h.time);
  }
  size_t finish() const { return ok_ ? pos_ : 0; }

 private:
  uint8_t* buf_;
  size_t cap_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

// Packs the spread-out type values into 0 to 4, so they can index an array of kSequenceTypes
// entries.
int sequenceIndex(uint16_t type) {
  switch (type) {
    case 1: return 0;
    case 2: return 1;
    case 16: return 2;
    case 32: return 3;
    case 64: return 4;
    default: return -1;
  }
}

HeaderCheck decodeHeader(const uint8_t* data, size_t length, Header& h) {
  Reader r(data, length, 0);
  uint32_t magic = 0;
  uint16_t version = 0;
  if (!r.u32(magic) || magic != kLinkMagic || !r.u16(version)) return HeaderCheck::Discard;
  // Tested before the remaining fields, so a newer datagram is recognised even if the rest is too
  // short for our header.
  if (version > kProtocolVersion) return HeaderCheck::NewerProtocol;
  if (version != kProtocolVersion) return HeaderCheck::Discard;
  h.version = version;
  // The reads run in wire order and stop at the first that fails, so after Discard h may be partly
  // filled and must not be used.
  if (!r.u16(h.type) || !r.u32(h.sequence) || !r.node(h.node) || !r.u8(h.cabinetId) || !r.u32(h.time))
    return HeaderCheck::Discard;
  return HeaderCheck::Ok;
}

std::vector<ListEntry> decodeList(const uint8_t* data, size_t length) {
  Reader r(data, length, kHeaderSize);
  std::vector<ListEntry> entries;
  uint16_t count = 0;
  if (!r.u16(count)) return entries;
  // The division counts whole entries: 50 remaining bytes hold 2, whatever a larger count claims.
  // The reads in the loop therefore cannot fail, and their results are not checked.
  size_t n = std::min<size_t>(count, r.remaining() / kListEntrySize);
  entries.resize(n);
  for (auto& e : entries) {
    r.u16(e.cabinetId);
    r.node(e.node);
    r.u32(e.ip);
    r.skip(4);
    r.u32(e.snapshot);
  }
  return entries;
}

std::optional<TimeReply> decodeTimeReply(const uint8_t* data, size_t length) {
  Reader r(data, length, kHeaderSize);
  TimeReply t;
  if (!r.node(t.node) || !r.u32(t.echoedTime)) return std::nullopt;
  return t;
}

std::optional<SlotsPayload> decodeSlots(const uint8_t* data, size_t length) {
  Reader r(data, length, kHeaderSize);
  SlotsPayload s;
  std::vector<uint8_t> game;
  uint32_t count = 0;
  // A game ID cut short takes every byte left, so the reads after it fail and the message is
  // refused.
  if (!r.u32(s.snapshot) || !r.u32(s.eventCount) || !r.u32(s.countdownRemaining) || !r.lengthPrefixed(game) ||
      !r.u32(s.linkVersion) || !r.u32(count))
    return std::nullopt;
  s.gameId.assign(game.begin(), game.end());
  // Every slot takes at least its length byte, so no more slots than bytes remain.
  s.slots.resize(std::min<size_t>(count, r.remaining()));
  // Stopping early leaves the remaining slots empty but still in the vector, so its size can
  // exceed the number of slots read.
  for (auto& slot : s.slots)
    if (!r.lengthPrefixed(slot)) break;
  return s;
}

std::optional<StatusPayload> decodeStatus(const uint8_t* data, size_t length) {
  Reader r(data, length, kHeaderSize);
  StatusPayload s;
  if (!r.u8(s.linkState) || !r.u8(s.hostId) || !r.u32(s.setupFlags) || !r.u32(s.memberMask)) return std::nullopt;
  return s;
}

std::optional<DataPayload> decodeData(const uint8_t* data, size_t length) {
  Reader r(data, length, kHeaderSize);
  DataPayload d;
  uint16_t len = 0;
  if (!r.u8(d.flags) || !r.skip(6) || !r.u16(len)) return std::nullopt;
  // The result can be shorter than the length field says, so callers have to go by data.size().
  r.bytesUpTo(std::min<size_t>(len, kMaxDataLength), d.data);
  return d;
}

size_t MessageBuilder::list(const Header& h, const std::vector<ListEntry>& entries) {
  Writer w(buffer_.data(), buffer_.size());
  w.header(h);
  // At most 408 entries fit (25 + 408 * 20 = 8185), so a longer list ends as length 0 long before
  // the count could outgrow 16 bits.
  w.u16(uint16_t(entries.size()));
  for (const auto& e : entries) {
    w.u16(e.cabinetId);
    w.put(e.node.data(), e.node.size());
    w.u32(e.ip);
    w.zeros(4);
    w.u32(e.snapshot);
  }
  return w.finish();
}

size_t MessageBuilder::timeReply(const Header& h, const TimeReply& t) {
  Writer w(buffer_.data(), buffer_.size());
  w.header(h);
  w.put(t.node.data(), t.node.size());
  w.u32(t.echoedTime);
  return w.finish();
}

size_t MessageBuilder::slots(const Header& h, const SlotsPayload& s) {
  Writer w(buffer_.data(), buffer_.size());
  w.header(h);
  w.u32(s.snapshot);
  w.u32(s.eventCount);
  w.u32(s.countdownRemaining);
  // Cut to 255 so that the length fits its single byte; the slots below follow the same rule.
  size_t gameLen = std::min(s.gameId.size(), kMaxGameIdLength);
  w.u8(uint8_t(gameLen));
  w.put(reinterpret_cast<const uint8_t*>(s.gameId.data()), gameLen);
  w.u32(s.linkVersion);
  w.u32(uint32_t(s.slots.size()));
  for (const auto& slot : s.slots) {
    size_t len = std::min(slot.size(), kMaxSlotLength);
    w.u8(uint8_t(len));
    w.put(slot.data(), len);
  }
  return w.finish();
}

size_t MessageBuilder::status(const Header& h, const StatusPayload& s) {
  Writer w(buffer_.data(), buffer_.size());
  w.header(h);
  w.u8(s.linkState);
  w.u8(s.hostId);
  w.u32(s.setupFlags);
  w.u32(s.memberMask);
  return w.finish();
}

size_t MessageBuilder::data(const Header& h, uint8_t flags, const uint8_t* bytes, size_t length) {
  Writer w(buffer_.data(), buffer_.size());
  // Cut before the length field is written, so that field and the bytes after it agree.
  length = std::min(length, kMaxDataLength);
  w.header(h);
  w.u8(flags);
  w.zeros(6);
  w.u16(uint16_t(length));
  w.put(bytes, length);
  return w.finish();
}

}  // namespace krv::link
