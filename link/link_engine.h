// The link engine of one link object: the cabinet table, datagram handling, the
// negotiation that forms groups and chooses a host, clock offsets and the data channel.
// It owns no threads and no socket: the runner (link_threads.h) feeds it datagrams and
// ticks, and it sends through a LinkTransport. Every public operation takes the engine
// lock for its whole duration.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/cabinet_table.h"
#include "link/link_rules.h"
#include "link/receive_queue.h"
#include "link/wire.h"
#include "platform/clock.h"

namespace krv::link {

inline constexpr uint32_t kRecordTimeoutMs = 5000;
inline constexpr uint32_t kGatherMs = 1500;
inline constexpr uint32_t kNegotiateTimeoutMs = 3000;
inline constexpr uint32_t kListIntervalMs = 2000;
inline constexpr uint32_t kTickIntervalMs = 200;
inline constexpr uint32_t kVersionMismatchCode = 0x04000040;
inline constexpr uint32_t kBroadcastAddressNone = 0xFFFFFFFFu;

// Where datagrams go. `ip` has the first octet in the lowest byte.
class LinkTransport {
 public:
  virtual ~LinkTransport() = default;
  virtual void send(uint32_t ip, const uint8_t* data, size_t length) = 0;
};

// What the engine tells the rest of the cabinet.
class LinkSignals {
 public:
  virtual ~LinkSignals() = default;
  // KRV_OPCONS_MSG to every process.
  virtual void requestOperatorConsole() = 0;
  // The system-wide error record.
  virtual void reportError(uint32_t code, const std::string& message) = 0;
};

struct LinkIdentity {
  NodeId node{};
  uint32_t ip = 0;
  uint32_t broadcast = 0;
};

// Set by any engine of the process that hears a newer protocol version.
std::atomic<bool>& newerProtocolSeen();

class LinkEngine {
 public:
  // `transport` may be null (no socket): the engine then works on local data only.
  LinkEngine(platform::Clock& clock, LinkSignals& signals, LinkTransport* transport, const LinkIdentity& identity);
  LinkEngine(const LinkEngine&) = delete;
  LinkEngine& operator=(const LinkEngine&) = delete;

  // Initialises the local record and announces the cabinet (list, status, slots).
  void start();

  // One received datagram; `fromIp` is its source address (0 when unknown).
  void handleDatagram(const uint8_t* data, size_t length, uint32_t fromIp);
  // The periodic tick; `eventCounter` is the count of KRV_NET_EVENT signals so far.
  void tick(uint32_t eventCounter);

  // Local cabinet's operations.
  void setCabinetId(int cabinetId);
  void setGame(const std::string& gameId);
  void linkBegin(uint32_t flags);
  void linkEnd();
  void setCountdownTimer(int32_t ms);
  void setNumSlots(int32_t num);
  void setSlotBytes(int32_t slot, const std::vector<uint8_t>& bytes);
  void send(int cabinetId, int32_t flags, const std::vector<uint8_t>& data);
  // Oldest waiting message; `cabinetId` is set to the sender's ID when it is still known.
  bool receive(int32_t& cabinetId, std::vector<uint8_t>& data);
  void clearReceiveQueue();

  // Queries on the cabinet with an active record of this ID (0 / empty when none).
  int enumCabinetId(int index) const;
  int localCabinetId() const;
  bool isActive(int cabinetId) const;
  uint32_t eventCount(int cabinetId) const;
  int32_t countdownRemaining(int cabinetId) const;
  std::string game(int cabinetId) const;
  int linkHostId(int cabinetId) const;
  bool isLinkable(int cabinetId);
  int numSlots(int cabinetId) const;
  std::optional<std::vector<uint8_t>> slotBytes(int cabinetId, int slot) const;
  uint32_t ipAddress(int cabinetId) const;
  int32_t timeOffset(int cabinetId) const;

  bool cabinetIdConflict() const;
  // A copy of the table for displays and tests.
  std::vector<CabinetRecord> records() const;
  uint32_t now() const;

 private:
  // Everything below runs with mutex_ held.
  void enterState(CabinetRecord& r, LinkState s);
  void initPending(CabinetRecord& r, const NodeId& node, int cabinetId, uint32_t headerTime);
  void upkeep();
  bool membershipCheck(bool report);
  void removeMember(int cabinetId);
  void linkNow();
  void endLink();
  void publishChange() { ++table_.local().changeCounter; }
  const CabinetRecord* active(int cabinetId) const { return table_.findActive(cabinetId); }
  CabinetRecord* active(int cabinetId) { return table_.findActive(cabinetId); }
  CabinetRecord* activeRemote(int cabinetId);

  void onList(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length, uint32_t fromIp);
  void onTimeReply(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length);
  void onSlots(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length);
  void onStatus(CabinetRecord& c, const uint8_t* data, size_t length);
  void onData(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length);
  void reactToStatus(CabinetRecord& c);

  Header nextHeader(MessageType type);
  void transmit(uint32_t ip, size_t length);
  void sendList();
  void sendStatus();
  void sendSlots();
  void sendTimeReply(const CabinetRecord& c, uint32_t echoedTime);
  void reportVersionMismatch(CabinetRecord& local);

  mutable std::mutex mutex_;
  platform::Clock& clock_;
  LinkSignals& signals_;
  LinkTransport* transport_;
  LinkIdentity identity_;
  CabinetTable table_;
  LinkRules rules_;
  ReceiveQueue queue_;
  MessageBuilder builder_;
  bool started_ = false;
  bool conflict_ = false;
  bool slotsTooLargeLogged_ = false;
  uint32_t linkStateTimer_ = 0;
  uint32_t lastStatusSent_ = 0;
  uint32_t lastListSent_ = 0;
  uint32_t lastSlotsSent_ = 0;
};

}  // namespace krv::link
