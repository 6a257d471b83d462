// The link datagram format spoken between cabinets on UDP port 3333. Every datagram is a
// 23-byte header and one payload; all integers little-endian. Decoding never reads past
// the received length: counts and strings are limited to the bytes present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::link {

inline constexpr uint16_t kLinkPort = 3333;
inline constexpr uint32_t kLinkMagic = 0xCA04A3E1u;
inline constexpr uint16_t kProtocolVersion = 9;
inline constexpr size_t kDatagramBufferSize = 8192;
inline constexpr size_t kMaxDataLength = 8160;
inline constexpr size_t kMaxGameIdLength = 255;
inline constexpr size_t kMaxSlotLength = 255;

using NodeId = std::array<uint8_t, 6>;

enum class MessageType : uint16_t { List = 1, TimeReply = 2, Slots = 16, Status = 32, Data = 64 };

// Index of a message type in the per-type sequence numbers; -1 for unknown types.
int sequenceIndex(uint16_t type);
inline constexpr int kSequenceTypes = 5;

// Header layout, in wire order.
struct WireField {
  const char* name;
  size_t offset;
  size_t width;
};
inline constexpr WireField kHeaderLayout[] = {
    {"magic", 0, 4},     {"version", 4, 2}, {"type", 6, 2}, {"sequence", 8, 4},
    {"node ID", 12, 6},  {"cabinet ID", 18, 1}, {"time", 19, 4},
};
inline constexpr size_t kHeaderSize = 23;

// List entry layout (20 bytes), in wire order.
inline constexpr WireField kListEntryLayout[] = {
    {"cabinet ID", 0, 2}, {"node ID", 2, 6}, {"IP address", 8, 4}, {"reserved", 12, 4}, {"snapshot", 16, 4},
};
inline constexpr size_t kListEntrySize = 20;

struct Header {
  uint16_t version = kProtocolVersion;
  uint16_t type = 0;
  uint32_t sequence = 0;
  NodeId node{};
  uint8_t cabinetId = 0;
  uint32_t time = 0;
};

struct ListEntry {
  uint16_t cabinetId = 0;
  NodeId node{};
  uint32_t ip = 0;  // first octet in the lowest byte
  uint32_t snapshot = 0;
};

struct TimeReply {
  NodeId node{};
  uint32_t echoedTime = 0;
};

struct SlotsPayload {
  uint32_t snapshot = 0;
  uint32_t eventCount = 0;
  uint32_t countdownRemaining = 0;
  std::string gameId;
  uint32_t linkVersion = 0;
  std::vector<std::vector<uint8_t>> slots;
};

struct StatusPayload {
  uint8_t linkState = 0;
  uint8_t hostId = 0;
  uint32_t setupFlags = 0;
  uint32_t memberMask = 0;
};

struct DataPayload {
  uint8_t flags = 0;
  std::vector<uint8_t> data;
};

// Outcome of the header check.
enum class HeaderCheck { Ok, Discard, NewerProtocol };

// Checks magic, version and length; fills `header` when Ok. NewerProtocol is a datagram
// with the right magic and a version above ours (it is discarded as well).
HeaderCheck decodeHeader(const uint8_t* data, size_t length, Header& header);

// Payload decoders: `data`/`length` is the whole datagram. nullopt when a fixed field is
// missing.
std::vector<ListEntry> decodeList(const uint8_t* data, size_t length);
std::optional<TimeReply> decodeTimeReply(const uint8_t* data, size_t length);
std::optional<SlotsPayload> decodeSlots(const uint8_t* data, size_t length);
std::optional<StatusPayload> decodeStatus(const uint8_t* data, size_t length);
std::optional<DataPayload> decodeData(const uint8_t* data, size_t length);

// Builds messages into the one send buffer. Each returns the datagram length, or 0 when
// the message would not fit the buffer (nothing is to be sent then).
class MessageBuilder {
 public:
  size_t list(const Header& h, const std::vector<ListEntry>& entries);
  size_t timeReply(const Header& h, const TimeReply& reply);
  size_t slots(const Header& h, const SlotsPayload& slots);
  size_t status(const Header& h, const StatusPayload& status);
  size_t data(const Header& h, uint8_t flags, const uint8_t* bytes, size_t length);

  const uint8_t* bytes() const { return buffer_.data(); }

 private:
  std::array<uint8_t, kDatagramBufferSize> buffer_{};
};

}  // namespace krv::link
