// The link engine's table of cabinets heard on the network. Record 0 is the local
// cabinet; the others are filled as datagrams arrive and freed on timeout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/wire.h"

namespace krv::link {

inline constexpr int kTableSize = 16;
inline constexpr int kMaxCabinetId = 16;

enum class EntryStatus : uint8_t { Free = 0, Active = 1, Pending = 2 };

enum class LinkState : uint8_t {
  Idle = 0,
  Gathering = 1,
  Negotiating = 2,
  Renegotiating = 3,
  Linked = 4,
  Solo = 5,
  Joining = 6,
};
inline constexpr const char* kLinkStateNames[] = {"idle", "gathering", "negotiating", "renegotiating",
                                                  "linked", "solo", "joining"};
inline constexpr int kLinkStateCount = 7;

// Member-mask bit of a cabinet ID; 0 for IDs outside 1..16.
inline uint32_t cabinetBit(int cabinetId) {
  return (cabinetId >= 1 && cabinetId <= kMaxCabinetId) ? (1u << (cabinetId - 1)) : 0u;
}

struct MessageCounter {
  uint32_t count = 0;
  uint32_t time = 0;  // local time of the last one
};

struct CabinetRecord {
  MessageCounter listSent, listReceived, slotsSent, slotsReceived;
  uint32_t statusReceived = 0;  // needed before a pending record becomes active
  NodeId node{};
  uint32_t ip = 0;  // first octet in the lowest byte
  EntryStatus status = EntryStatus::Free;
  uint32_t discoveryTime = 0;
  uint32_t messageTimeBase = 0;
  int32_t timeOffset = 0;  // add to this cabinet's clock to get the local clock
  int cabinetId = 0;
  LinkState state = LinkState::Idle;
  uint32_t setupFlags = 0;
  uint32_t memberMask = 0;
  int hostId = 0;
  uint32_t snapshot = 0;
  uint32_t changeCounter = 0;
  std::string gameId;
  uint32_t linkVersion = 0;
  bool versionReported = false;
  uint32_t eventCount = 0;
  std::vector<std::vector<uint8_t>> slots;
  uint32_t countdownStart = 0;
  uint32_t countdownDuration = 0;
  std::array<uint32_t, kSequenceTypes> sequence{};

  bool isFree() const { return status == EntryStatus::Free; }
  bool isActive() const { return status == EntryStatus::Active; }
  bool hasFlag(uint32_t f) const { return (setupFlags & f) != 0; }
  uint32_t bit() const { return cabinetBit(cabinetId); }
};

class CabinetTable {
 public:
  CabinetRecord& local() { return records_[0]; }
  const CabinetRecord& local() const { return records_[0]; }
  CabinetRecord& at(int index) { return records_[index]; }
  const CabinetRecord& at(int index) const { return records_[index]; }

  // Non-free record with this node ID, or nullptr.
  CabinetRecord* findNode(const NodeId& node);
  // First active record with this cabinet ID (the local one first), or nullptr.
  CabinetRecord* findActive(int cabinetId);
  const CabinetRecord* findActive(int cabinetId) const;
  // First free remote record, or nullptr when the table is full.
  CabinetRecord* firstFree();

  std::array<CabinetRecord, kTableSize>::iterator begin() { return records_.begin(); }
  std::array<CabinetRecord, kTableSize>::iterator end() { return records_.end(); }
  std::array<CabinetRecord, kTableSize>::const_iterator begin() const { return records_.begin(); }
  std::array<CabinetRecord, kTableSize>::const_iterator end() const { return records_.end(); }

 private:
  std::array<CabinetRecord, kTableSize> records_{};
};

}  // namespace krv::link
