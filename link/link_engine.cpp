/*
 * Keeps a table of the cabinets heard on the network, publishes the local cabinet's own record and
 * negotiates which cabinets form a linked group. Datagrams enter through handleDatagram, which
 * finds or creates the sender's record and hands the message to its handler; tick drives the
 * timeouts, repeats and pending announcements. Local operations change the own record, and queries
 * read the table. Both entry points do nothing until start has run. Public operations take mutex_,
 * while the private helpers rely on their caller holding it.
 */
#include "link/link_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/settings.h"
#include "link/krv_net_types.h"
#include "platform/debug_out.h"

namespace krv::link {
namespace {

// More slots than this can never fit one slots message (each takes a length byte).
constexpr int32_t kMaxSlotCount = int32_t(kDatagramBufferSize);
// Limits only the repeats made by tick; a status caused by a state change goes out at once.
constexpr uint32_t kStatusRepeatMs = 100;
constexpr uint32_t kSlotsRepeatMs = 200;
// A reply whose half round trip reaches this is too imprecise to correct a clock offset.
constexpr uint32_t kTimeReplyMaxHalfMs = 100;
constexpr int32_t kOffsetToleranceMs = 7;

// Unsigned subtraction stays right when the millisecond counter wraps: now 5 and then 0xFFFFFFFB
// give 10.
uint32_t since(uint32_t now, uint32_t then) { return now - then; }

// Gathering is left out, so a join-anytime cabinet does not count a peer that is still gathering
// as a group to join.
bool isNegotiatingOrAbove(LinkState s) {
  return s == LinkState::Negotiating || s == LinkState::Renegotiating || s == LinkState::Linked ||
         s == LinkState::Joining;
}

int readCabinetIdSetting() {
  uint32_t id = readDword(kRootKey, "CabinetID", 1);
  // Compared unsigned, so 0, 17 and huge values all fall back to 1. The stored setting stays as it
  // is.
  if (id < 1 || id > uint32_t(kMaxCabinetId)) {
    platform::debugOut("KrvNet: CabinetID %u is outside 1..16, using 1", id);
    return 1;
  }
  return int(id);
}

std::string appKey(const std::string& gameId) { return std::string(kRootKey) + "\\Apps\\" + gameId; }

uint32_t readLinkVersion(const std::string& gameId) {
  if (gameId.empty()) return 0;
  // This ID keeps its version directly under the root key, not under Apps.
  if (gameId == "OPCON") return readDword(kRootKey, "linkVersion", 0);
  return readDword(appKey(gameId).c_str(), "linkVersion", 0);
}

}  // namespace

// One flag for the whole process: handleDatagram sets it, and setGame reads it even if a different
// engine object saw the datagram.
std::atomic<bool>& newerProtocolSeen() {
  static std::atomic<bool> seen{false};
  return seen;
}

LinkEngine::LinkEngine(platform::Clock& clock, LinkSignals& signals, LinkTransport* transport,
                       const LinkIdentity& identity)
    : clock_(clock),
      signals_(signals),
      transport_(transport),
      identity_(identity),
      rules_(table_, [this](CabinetRecord& local) { reportVersionMismatch(local); }) {}

// Tick 0 is reported as 1. Message times use 0 as a special value, see onData.
uint32_t LinkEngine::now() const {
  uint32_t t = clock_.tickMs();
  return t ? t : 1;
}

void LinkEngine::start() {
  const int cabinetId = readCabinetIdSetting();
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  me = CabinetRecord{};
  me.node = identity_.node;
  me.ip = identity_.ip;
  me.status = EntryStatus::Active;
  me.cabinetId = cabinetId;
  me.discoveryTime = now();
  started_ = true;
  // Without a transport the local record still works; only sending is skipped.
  if (!transport_) return;
  // The list must go first. A restarted engine counts its sequence numbers anew, and a peer that
  // remembers higher ones accepts a lower number only in a list, which resets its record of us. A
  // status or slots message sent earlier would be dropped as old.
  sendList();
  sendStatus();
  sendSlots();
}

// ---- state and records ----

void LinkEngine::enterState(CabinetRecord& r, LinkState s) {
  // Used for the local record and for peers. For a peer, onStatus afterwards overwrites host,
  // flags and mask with the received values.
  r.state = s;
  switch (s) {
    case LinkState::Idle:
      r.setupFlags = 0;
      r.memberMask = 0;
      r.hostId = 0;
      break;
    case LinkState::Renegotiating:
      // The mask stays, so the remaining members can agree on a new host.
      r.hostId = 0;
      break;
    case LinkState::Gathering:
      r.hostId = 0;
      // Only adds the own bit: members already noted in the mask survive, whereas Solo and Joining
      // start from the own bit alone.
      r.memberMask |= r.bit();
      break;
    case LinkState::Solo:
      r.setupFlags |= KN_SOLO;
      r.hostId = r.cabinetId;
      r.memberMask = r.bit();
      break;
    case LinkState::Joining:
      r.setupFlags |= KN_JOIN_ANYTIME;
      r.hostId = 0;
      r.memberMask = r.bit();
      break;
    case LinkState::Negotiating:
    case LinkState::Linked:
      // Neither state touches the host here, so code entering Linked must set hostId itself.
      break;
  }
}

// Also used when a known peer restarts: all that was heard from it is forgotten, and it must
// become Active again.
void LinkEngine::initPending(CabinetRecord& r, const NodeId& node, int cabinetId, uint32_t headerTime) {
  r = CabinetRecord{};
  r.node = node;
  r.cabinetId = cabinetId;
  r.status = EntryStatus::Pending;
  r.discoveryTime = now();
  // First estimate, which still contains the travel time; onTimeReply refines it. Local time 5000
  // and header time 4200 give 800, the amount to add to the peer's times to get ours.
  r.timeOffset = int32_t(now() - headerTime);
}

void LinkEngine::upkeep() {
  const uint32_t t = now();
  // Index 0 is the local record, which never times out.
  for (int i = 1; i < kTableSize; ++i) {
    CabinetRecord& r = table_.at(i);
    if (r.isFree()) continue;
    if (r.listReceived.count > 0 && since(t, r.listReceived.time) > kRecordTimeoutMs) {
      platform::debugOut("KrvNet: cabinet %d timed out", r.cabinetId);
      r = CabinetRecord{};
      continue;
    }
    // Every cabinet sends a list message at start and every 2000 ms. A sender that has
    // sent none since it was first heard is no cabinet of the link (or is gone); its
    // entry is freed so stray datagrams cannot fill the table or hold a conflict.
    if (r.listReceived.count == 0 && since(t, r.discoveryTime) > kRecordTimeoutMs) {
      platform::debugOut("KrvNet: node heard without a list message dropped (cabinet ID %d)", r.cabinetId);
      r = CabinetRecord{};
      continue;
    }
    // A peer becomes Active once a list, a status and a slots message have all arrived, in
    // whatever order, so queries never show a half-known cabinet.
    if (r.status == EntryStatus::Pending && r.listReceived.count > 0 && r.statusReceived > 0 &&
        r.slotsReceived.count > 0)
      r.status = EntryStatus::Active;
  }
}

// Skips the local record, so a peer that has our own ID can still be found. With duplicate IDs the
// lowest table index wins.
CabinetRecord* LinkEngine::activeRemote(int cabinetId) {
  for (int i = 1; i < kTableSize; ++i)
    if (table_.at(i).isActive() && table_.at(i).cabinetId == cabinetId) return &table_.at(i);
  return nullptr;
}

// ---- sending ----

Header LinkEngine::nextHeader(MessageType type) {
  CabinetRecord& me = table_.local();
  uint32_t& seq = me.sequence[sequenceIndex(uint16_t(type))];
  // Each message type counts separately. Zero is skipped at the wrap because receivers read it as
  // "nothing heard yet"; the step from 0xFFFFFFFF to 1 still counts as newer for them.
  seq = seq == 0xFFFFFFFFu ? 1 : seq + 1;
  Header h;
  h.type = uint16_t(type);
  h.sequence = seq;
  h.node = me.node;
  h.cabinetId = uint8_t(me.cabinetId);
  h.time = now();
  return h;
}

void LinkEngine::transmit(uint32_t ip, size_t length) {
  // Sends what the builder currently holds, so it must directly follow the build. A length of 0
  // means nothing was built, and an unknown address of 0 turns into a broadcast.
  if (transport_ && length > 0) transport_->send(ip ? ip : identity_.broadcast, builder_.bytes(), length);
}

void LinkEngine::sendList() {
  if (!transport_) return;
  std::vector<ListEntry> entries;
  // Pending peers are left out. Such a peer sees that it is not listed and sends its status and
  // slots again, which lets its record become Active. The snapshot tells each listed cabinet which
  // version of its slots we hold.
  for (auto& r : table_)
    if (r.isActive()) entries.push_back({uint16_t(r.cabinetId), r.node, r.ip, r.snapshot});
  CabinetRecord& me = table_.local();
  me.listSent.count++;
  me.listSent.time = lastListSent_ = now();
  transmit(identity_.broadcast, builder_.list(nextHeader(MessageType::List), entries));
}

void LinkEngine::sendStatus() {
  if (!transport_) return;
  const CabinetRecord& me = table_.local();
  StatusPayload s;
  s.linkState = uint8_t(me.state);
  // The host is announced only while Linked; in other states receivers get 0.
  s.hostId = me.state == LinkState::Linked ? uint8_t(me.hostId) : 0;
  s.setupFlags = me.setupFlags;
  s.memberMask = me.memberMask;
  lastStatusSent_ = now();
  transmit(identity_.broadcast, builder_.status(nextHeader(MessageType::Status), s));
}

void LinkEngine::sendSlots() {
  CabinetRecord& me = table_.local();
  // Marked as published before the checks below, so without a transport, or with slots that are
  // too large, tick does not try again until the next change.
  me.snapshot = me.changeCounter;
  if (!transport_) return;
  SlotsPayload s;
  s.snapshot = me.snapshot;
  s.eventCount = me.eventCount;
  if (me.countdownDuration) {
    // The remaining time is sent, not an end time, because clocks differ: 3000 ms started 1200 ms
    // ago gives 1800. An expired countdown gives 0.
    int64_t left = int64_t(me.countdownDuration) - int64_t(since(now(), me.countdownStart));
    s.countdownRemaining = uint32_t(std::max<int64_t>(left, 0));
  }
  s.gameId = me.gameId;
  s.linkVersion = me.linkVersion;
  s.slots = me.slots;
  me.slotsSent.count++;
  me.slotsSent.time = lastSlotsSent_ = now();
  size_t length = builder_.slots(nextHeader(MessageType::Slots), s);
  if (length == 0) {
    if (!slotsTooLargeLogged_)
      platform::debugOut("KrvNet: slots (%zu) do not fit one datagram; not published", me.slots.size());
    // Logs once per run of failures; a message that fits arms the log again.
    slotsTooLargeLogged_ = true;
    return;
  }
  slotsTooLargeLogged_ = false;
  transmit(identity_.broadcast, length);
}

void LinkEngine::sendTimeReply(const CabinetRecord& c, uint32_t echoedTime) {
  if (!transport_) return;
  // Names the asking node, since the reply is broadcast while the address is unknown and other
  // receivers must ignore it.
  transmit(c.ip, builder_.timeReply(nextHeader(MessageType::TimeReply), {c.node, echoedTime}));
}

void LinkEngine::reportVersionMismatch(CabinetRecord& local) {
  std::string name = readText(appKey(local.gameId).c_str(), "name", local.gameId);
  // A name that is stored but empty also falls back to the game ID, so the message never shows
  // empty quotes for a game with an ID.
  if (name.empty()) name = local.gameId;
  platform::debugOut("KrvNet: link version mismatch for \"%s\"", local.gameId.c_str());
  signals_.reportError(kVersionMismatchCode,
                       "Please upgrade \"" + name + "\"\n\nThis cabinet cannot link\ndue to a version mis-match.\n");
}

// ---- datagram handling ----

void LinkEngine::handleDatagram(const uint8_t* data, size_t length, uint32_t fromIp) {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  Header h;
  switch (decodeHeader(data, length, h)) {
    case HeaderCheck::NewerProtocol:
      // Only remembered here; the player is told at the next setGame.
      newerProtocolSeen().store(true);
      return;
    case HeaderCheck::Discard:
      return;
    case HeaderCheck::Ok:
      break;
  }
  CabinetRecord* c = table_.findNode(h.node);
  // Our own broadcast coming back (or another link object of this cabinet). Its cabinet
  // ID may be older than a _SetCabinetID since, so it never changes ours.
  if (c == &table_.local()) return;
  if (c) {
    // The node identifies a peer, while its cabinet ID may change from one message to the next.
    c->cabinetId = h.cabinetId;
  } else {
    c = table_.firstFree();
    // With a full table a new sender is ignored until upkeep frees an entry.
    if (!c) return;
    initPending(*c, h.node, h.cabinetId, h.time);
  }

  const int seqIndex = sequenceIndex(h.type);
  if (seqIndex >= 0) {
    uint32_t& s = c->sequence[seqIndex];
    // The signed difference orders numbers across the wrap: after 0xFFFFFFFF a 1 gives 2 and is
    // newer, after 10 a 9 gives -1 and is old. An equal number is a duplicate.
    if (s != 0 && int32_t(h.sequence - s) <= 0) {
      if (h.type != uint16_t(MessageType::List)) {
        upkeep();
        return;
      }
      platform::debugOut("KrvNet: cabinet %d restarted", c->cabinetId);
      // An old number in a list is taken as a restart, so the record begins afresh and the list is
      // then processed normally.
      initPending(*c, h.node, h.cabinetId, h.time);
    }
    c->sequence[seqIndex] = h.sequence;
  }

  switch (MessageType(h.type)) {
    case MessageType::List: onList(*c, h, data, length, fromIp); break;
    case MessageType::TimeReply: onTimeReply(*c, h, data, length); break;
    case MessageType::Slots: onSlots(*c, h, data, length); break;
    case MessageType::Status: onStatus(*c, data, length); break;
    case MessageType::Data: onData(*c, h, data, length); break;
    default: break;
  }
  // Runs after the handler, so the message that completes a Pending record activates it
  // immediately.
  upkeep();
}

void LinkEngine::onList(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length, uint32_t fromIp) {
  CabinetRecord& me = table_.local();
  c.listReceived.count++;
  c.listReceived.time = now();
  auto entries = decodeList(data, length);
  // The sender's own entry gives its address; it is taken only when the datagram came from
  // there, so a peer cannot point our replies at another machine.
  for (const auto& e : entries)
    if (e.node == c.node && e.ip != c.ip && (fromIp == 0 || e.ip == fromIp)) c.ip = e.ip;
  // Comes after the address update, so the reply already goes to the newly learned address.
  sendTimeReply(c, h.time);
  bool listsUs = false;
  for (const auto& e : entries) {
    if (e.node != me.node || table_.findNode(e.node) != &me) continue;
    listsUs = true;
    // The peer holds other slots than those last published. If a local change is still waiting,
    // tick will send it anyway. The time limit keeps lists from several peers from each causing a
    // repeat.
    if (e.snapshot != me.snapshot && me.changeCounter == me.snapshot && since(now(), lastSlotsSent_) > kSlotsRepeatMs)
      sendSlots();
  }
  if (!listsUs) {
    // The sender has no active record of us, so it gets what it needs to complete one.
    sendStatus();
    if (me.changeCounter == me.snapshot) sendSlots();
  }
}

void LinkEngine::onTimeReply(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length) {
  auto reply = decodeTimeReply(data, length);
  if (!reply || reply->node != table_.local().node) return;
  const uint32_t t = now();
  // Assumes equal travel time both ways. Echoed time 1000, now 1040 and peer time 5020 give half
  // 20 and an estimate of -4000. An echoed time in the future wraps to a huge half and fails the
  // test below.
  uint32_t half = (t - reply->echoedTime) / 2;
  int32_t estimate = int32_t(t - half - h.time);
  // Differences up to 7 ms are left alone, so the offset does not move with every small delay. The
  // 64-bit subtraction cannot overflow.
  if (half < kTimeReplyMaxHalfMs && std::abs(int64_t(estimate) - int64_t(c.timeOffset)) > kOffsetToleranceMs)
    c.timeOffset = estimate;
}

void LinkEngine::onSlots(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length) {
  auto s = decodeSlots(data, length);
  if (!s) return;
  const uint32_t t = now();
  c.slotsReceived.count++;
  c.slotsReceived.time = t;
  // The sending time on our clock.
  c.messageTimeBase = h.time + uint32_t(c.timeOffset);
  c.snapshot = s->snapshot;
  c.eventCount = s->eventCount;
  int64_t r = s->countdownRemaining;
  // Takes off the travel time: 5000 ms sent at local 2000 and received at 2030 leave 4970. A
  // sending time that seems to lie in the future takes off nothing.
  if (r > 0) r -= std::max<int64_t>(0, int32_t(t - c.messageTimeBase));
  c.countdownDuration = uint32_t(std::max<int64_t>(r, 0));
  c.countdownStart = t;
  // A new game may have a mismatch of its own, so it can be reported again.
  if (s->gameId != c.gameId) c.versionReported = false;
  c.gameId = std::move(s->gameId);
  c.linkVersion = s->linkVersion;
  c.slots = std::move(s->slots);
}

void LinkEngine::onStatus(CabinetRecord& c, const uint8_t* data, size_t length) {
  auto s = decodeStatus(data, length);
  // The range check must precede the cast to LinkState.
  if (!s || s->linkState >= kLinkStateCount) return;
  c.statusReceived++;
  // The state's own effects come first so that the received fields below win over them.
  enterState(c, LinkState(s->linkState));
  c.hostId = s->hostId;
  c.setupFlags = s->setupFlags;
  c.memberMask = s->memberMask;
  reactToStatus(c);
}

void LinkEngine::onData(CabinetRecord& c, const Header& h, const uint8_t* data, size_t length) {
  CabinetRecord& me = table_.local();
  auto d = decodeData(data, length);
  if (!d) return;
  if (c.gameId != me.gameId || !rules_.compatible(c, me)) return;
  if (c.state == LinkState::Solo || me.state == LinkState::Solo) return;
  // Once either side is linked, both must be in the same group, judged by the host. An unlinked
  // cabinet thus ignores data from a linked one.
  if (c.state == LinkState::Linked || me.state == LinkState::Linked) {
    if (me.state != LinkState::Linked || rules_.hostOf(c) != me.hostId) return;
  }
  QueuedMessage m;
  m.sender = c.node;
  m.flags = d->flags;
  if ((d->flags & KN_GUARANTEED) && !me.gameId.empty()) {
    m.time = 0;
  } else {
    m.time = h.time + uint32_t(c.timeOffset);
    // Time 0 is reserved for the guaranteed messages above, so a sending time that works out as 0
    // is moved to 1.
    if (m.time == 0) m.time = 1;
  }
  m.data = std::move(d->data);
  if (size_t dropped = queue_.append(std::move(m), now()))
    platform::debugOut("KrvNet: receive queue full, dropped %zu message(s)", dropped);
}

// ---- negotiation ----

void LinkEngine::removeMember(int cabinetId) {
  CabinetRecord& me = table_.local();
  // Evaluated before the state can change below. Losing the host of a linked group leaves a lone
  // cabinet as its own host, while a larger group has to renegotiate. No status is sent here; that
  // is left to the callers.
  const bool wasHost = me.state == LinkState::Linked && me.hostId == cabinetId;
  me.memberMask &= ~cabinetBit(cabinetId);
  if (!wasHost) return;
  if (me.memberMask == me.bit()) {
    me.hostId = me.cabinetId;
  } else {
    enterState(me, LinkState::Renegotiating);
    linkStateTimer_ = now();
  }
}

// Checks each member in the local mask against its record. Returns true when nothing needed
// attention, and only then does tick advance the negotiation. With report set, a status is sent
// even without a change, except in Idle.
bool LinkEngine::membershipCheck(bool report) {
  CabinetRecord& me = table_.local();
  if (me.state == LinkState::Idle) return true;
  bool changed = false;
  for (int id = 1; id <= kMaxCabinetId; ++id) {
    if (id == me.cabinetId || !(me.memberMask & cabinetBit(id))) continue;
    CabinetRecord* r = activeRemote(id);
    // Members that vanished, went idle or play alone are dropped.
    if (!r || r->state == LinkState::Idle || r->state == LinkState::Solo) {
      removeMember(id);
      changed = true;
      continue;
    }
    // The member does not list us. If it is linkable, we only announce ourselves again and wait
    // for it to add us; if not, a linked group renegotiates and other states drop it. While
    // Joining, a member that is not linkable is left in the mask.
    if (!(r->memberMask & me.bit()) && (me.state != LinkState::Joining || rules_.linkable(*r, me))) {
      changed = true;
      if (!rules_.linkable(*r, me)) {
        if (me.state == LinkState::Linked) {
          enterState(me, LinkState::Renegotiating);
          linkStateTimer_ = now();
        } else {
          removeMember(id);
        }
      }
    }
  }
  if (changed || report) sendStatus();
  return !changed;
}

void LinkEngine::linkNow() {
  CabinetRecord& me = table_.local();
  // The host is set before the status goes out, because entering Linked does not fill it in and
  // sendStatus announces it.
  me.hostId = rules_.hostOf(me);
  enterState(me, LinkState::Linked);
  platform::debugOut("KrvNet: linked, host %d, members 0x%x", me.hostId, me.memberMask);
  sendStatus();
}

void LinkEngine::endLink() {
  CabinetRecord& me = table_.local();
  // Ending twice sends nothing. Solo play ends here as well.
  if (me.state == LinkState::Idle) return;
  enterState(me, LinkState::Idle);
  sendStatus();
}

// Decides by the sender's new state what the local cabinet does. The sender's record already holds
// the received values, so the rules compare current data from both sides.
void LinkEngine::reactToStatus(CabinetRecord& c) {
  CabinetRecord& me = table_.local();
  if (me.state == LinkState::Solo) return;
  const bool inMask = (me.memberMask & c.bit()) != 0;
  auto removeSender = [&] {
    // A joining cabinet keeps its mask; the members it collected are settled by agreement or by
    // the timeout in tick.
    if (inMask && me.state != LinkState::Joining) {
      removeMember(c.cabinetId);
      sendStatus();
    }
  };
  auto addSender = [&] {
    if (!(me.memberMask & c.bit())) {
      me.memberMask |= c.bit();
      membershipCheck(true);
    }
  };
  switch (c.state) {
    case LinkState::Gathering:
    case LinkState::Joining:
      if (!inMask && rules_.linkable(c, me)) {
        // The peer is noted and told so, but the local state stays; tick ends the gathering.
        me.memberMask |= c.bit();
        sendStatus();
      }
      break;
    case LinkState::Negotiating:
      if (!rules_.linkable(c, me)) {
        removeSender();
      } else if (me.state == LinkState::Gathering) {
        // A peer that already negotiates ends our gathering before its time is up.
        enterState(me, LinkState::Negotiating);
        linkStateTimer_ = now();
        membershipCheck(true);
      } else if (me.state == LinkState::Negotiating) {
        // Only a differing mask is merged and re-announced: a status sent while the masks
        // already agree would reach a partner that has linked meanwhile, and a linked
        // cabinet drops a member it hears negotiating.
        if (c.memberMask != me.memberMask) {
          // Merging makes the masks on all sides grow towards their union: 0x3 and 0x5 become 0x7.
          // The check that follows drops members that are not available and announces the result.
          me.memberMask |= c.memberMask;
          membershipCheck(true);
        }
        if (rules_.groupAgrees()) linkNow();
      }
      break;
    case LinkState::Renegotiating:
      if (!rules_.linkable(c, me)) {
        removeSender();
        break;
      }
      addSender();
      if (me.state == LinkState::Renegotiating && rules_.groupAgrees()) {
        linkNow();
      } else if (me.state == LinkState::Linked && !rules_.groupAgrees()) {
        enterState(me, LinkState::Renegotiating);
        linkStateTimer_ = now();
        membershipCheck(true);
      }
      break;
    case LinkState::Linked:
      if (me.state == LinkState::Negotiating || me.state == LinkState::Renegotiating) {
        // The peer linked first, so the same agreement lets us follow.
        if (inMask && rules_.groupAgrees()) linkNow();
      } else if (me.state == LinkState::Joining) {
        if (rules_.linkable(c, me)) {
          // A joiner collects linked peers one status at a time and links once the whole group
          // agrees.
          addSender();
          if (rules_.groupAgrees()) linkNow();
        }
      } else if (me.state == LinkState::Idle || me.state == LinkState::Gathering) {
        // The group linked without us, so its members are removed from our mask.
        if (inMask) {
          removeMember(c.cabinetId);
          sendStatus();
        }
      }
      break;
    case LinkState::Idle:
      if (inMask) {
        removeMember(c.cabinetId);
        sendStatus();
      }
      break;
    case LinkState::Solo:
      break;
  }
}

void LinkEngine::tick(uint32_t eventCounter) {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  CabinetRecord& me = table_.local();
  const uint32_t t = now();
  // A changed counter is published with the slots, so peers see our events.
  if (me.eventCount != eventCounter) {
    me.eventCount = eventCounter;
    publishChange();
  }

  bool conflict = false;
  for (int i = 1; i < kTableSize; ++i)
    if (!table_.at(i).isFree() && table_.at(i).cabinetId == me.cabinetId) conflict = true;
  // Acts only when the conflict first appears; the console is not requested again on each tick.
  // Once the other cabinet is gone the flag clears and linkBegin works again.
  if (conflict && !conflict_) {
    platform::debugOut("KrvNet: another cabinet has cabinet ID %d", me.cabinetId);
    conflict_ = true;
    signals_.requestOperatorConsole();
    endLink();
  }
  conflict_ = conflict;

  if (me.state == LinkState::Idle) {
    bool partnerHasUs = false;
    for (int i = 1; i < kTableSize; ++i)
      if (table_.at(i).isActive() && (table_.at(i).memberMask & me.bit())) partnerHasUs = true;
    // A peer still counts us as a member although we are idle. The status is repeated until the
    // peer drops us, since a single datagram may get lost.
    if (partnerHasUs && since(t, lastStatusSent_) > kStatusRepeatMs) sendStatus();
  } else if (membershipCheck(false)) {
    switch (me.state) {
      case LinkState::Gathering:
        if (since(t, linkStateTimer_) >= kGatherMs) {
          // Nobody joined while gathering: link alone, as our own host, without negotiating.
          if (me.memberMask == me.bit()) {
            me.hostId = me.cabinetId;
            enterState(me, LinkState::Linked);
          } else {
            enterState(me, LinkState::Negotiating);
            linkStateTimer_ = t;
          }
          sendStatus();
        }
        break;
      case LinkState::Negotiating:
      case LinkState::Renegotiating:
      case LinkState::Joining:
        if (rules_.groupAgrees()) {
          linkNow();
        } else if (since(t, linkStateTimer_) > kNegotiateTimeoutMs) {
          platform::debugOut("KrvNet: no agreement within %u ms, playing solo", kNegotiateTimeoutMs);
          enterState(me, LinkState::Solo);
          sendStatus();
        }
        break;
      default:
        break;
    }
  } else if (since(t, lastStatusSent_) > kStatusRepeatMs) {
    sendStatus();
  }

  // One message covers however many changes were made since the last one. It precedes the list,
  // which then carries the new snapshot.
  if (me.changeCounter != me.snapshot) sendSlots();
  // The regular list also keeps our entry alive in the peers' tables, see upkeep.
  if (since(t, lastListSent_) > kListIntervalMs) sendList();
  upkeep();
}

// ---- local operations ----

void LinkEngine::setCabinetId(int cabinetId) {
  if (cabinetId < 1 || cabinetId > kMaxCabinetId) {
    platform::debugOut("KrvNet: cabinet ID %d refused (1..16)", cabinetId);
    return;
  }
  {
    // The block releases the lock before the store is written, so the receive thread does not wait
    // for it.
    std::lock_guard lock(mutex_);
    table_.local().cabinetId = cabinetId;
  }
  writeDword(kRootKey, "CabinetID", uint32_t(cabinetId));
}

void LinkEngine::setGame(const std::string& gameIdIn) {
  // Cut before the ID is used as part of a settings key.
  std::string gameId = gameIdIn.substr(0, kMaxGameIdLength);
  // Read before taking the lock: the receive thread must not wait on the store, or the
  // offsets it measures grow by the wait.
  const uint32_t linkVersion = readLinkVersion(gameId);
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  if (gameId != me.gameId) {
    me.versionReported = false;
    me.gameId = gameId;
  }
  // Runs even when the ID is unchanged: the slots, the link and waiting messages are dropped, so
  // setNumSlots, setSlotBytes and linkBegin must come afterwards. No status is sent directly; tick
  // tells peers that still count us as a member.
  me.slots.clear();
  publishChange();
  enterState(me, LinkState::Idle);
  queue_.clear();
  me.linkVersion = linkVersion;
  if (newerProtocolSeen().load() && !gameId.empty() && gameId != "OPCON") {
    platform::debugOut("KrvNet: a cabinet speaks a newer link protocol");
    signals_.reportError(kVersionMismatchCode,
                         "Please upgrade your system software.\n\nThis cabinet cannot link\n"
                         "due to a version mis-match\nin its linking system.\n");
  }
}

void LinkEngine::linkBegin(uint32_t flags) {
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  queue_.clear();
  if (conflict_) {
    signals_.requestOperatorConsole();
    return;
  }
  // Needs a game, and a running link must be ended first; otherwise the call only empties the
  // queue.
  if (me.gameId.empty() || me.state != LinkState::Idle) return;
  me.setupFlags = flags;
  // KN_SOLO wins over the other flags: flags 3 plays alone despite KN_JOIN_ANYTIME.
  if (flags & KN_SOLO) {
    enterState(me, LinkState::Solo);
  } else if (flags & KN_JOIN_ANYTIME) {
    uint32_t mask = me.bit();
    for (int i = 1; i < kTableSize; ++i) {
      CabinetRecord& r = table_.at(i);
      // Collects the join-anytime cabinets already forming or playing a compatible link.
      if (r.isActive() && !r.hasFlag(KN_SOLO) && r.hasFlag(KN_JOIN_ANYTIME) && rules_.compatible(r, me) &&
          isNegotiatingOrAbove(r.state))
        mask |= r.bit();
    }
    if (mask == me.bit()) {
      // There is no group to join, so this cabinet gathers one like a normal link.
      enterState(me, LinkState::Gathering);
    } else {
      enterState(me, LinkState::Joining);
      me.setupFlags &= ~uint32_t(KN_PREFER_HOST);
      // Must follow enterState, which resets the mask to the own bit.
      me.memberMask = mask;
    }
  } else {
    enterState(me, LinkState::Gathering);
  }
  // One timer serves both the gathering time and the negotiation timeout, so it is set for each
  // path.
  linkStateTimer_ = now();
  membershipCheck(true);
}

void LinkEngine::linkEnd() {
  std::lock_guard lock(mutex_);
  endLink();
  queue_.clear();
}

void LinkEngine::setCountdownTimer(int32_t ms) {
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  // Negative times count as 0, which means no countdown.
  me.countdownDuration = uint32_t(std::max(ms, 0));
  me.countdownStart = now();
  publishChange();
}

void LinkEngine::setNumSlots(int32_t num) {
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  // Empties all slots even when the count stays the same, so contents must be set afterwards. A
  // negative count gives none.
  me.slots.assign(size_t(std::clamp(num, 0, kMaxSlotCount)), {});
  publishChange();
}

void LinkEngine::setSlotBytes(int32_t slot, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  CabinetRecord& me = table_.local();
  // Slots beyond setNumSlots are ignored without an error.
  if (slot < 0 || size_t(slot) >= me.slots.size()) return;
  std::vector<uint8_t> value(bytes.begin(), bytes.begin() + std::min(bytes.size(), kMaxSlotLength));
  // An unchanged value is not published, so setting the same slot repeatedly causes no traffic.
  if (me.slots[size_t(slot)] == value) return;
  me.slots[size_t(slot)] = std::move(value);
  publishChange();
}

void LinkEngine::send(int cabinetId, int32_t flags, const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  if (!transport_) return;
  uint32_t ip = identity_.broadcast;
  // ID 0 means everyone. An ID without an active record or a known address is broadcast as well. A
  // broadcast does not come back to the sender's queue, since handleDatagram drops its own node.
  if (cabinetId != 0)
    if (const CabinetRecord* r = active(cabinetId); r && r->ip) ip = r->ip;
  transmit(ip, builder_.data(nextHeader(MessageType::Data), uint8_t(flags), data.data(), data.size()));
}

bool LinkEngine::receive(int32_t& cabinetId, std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  auto m = queue_.take(now());
  if (!m) {
    data.clear();
    return false;
  }
  // Looked up when the message is taken, so a peer that changed its ID is reported under the new
  // one. If its record is gone, cabinetId stays untouched.
  if (CabinetRecord* r = table_.findNode(m->sender)) cabinetId = r->cabinetId;
  data = std::move(m->data);
  return true;
}

void LinkEngine::clearReceiveQueue() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

// ---- queries ----

int LinkEngine::enumCabinetId(int index) const {
  std::lock_guard lock(mutex_);
  // The index is a table position, so free entries give 0 between used ones, and Pending peers are
  // included.
  if (index < 0 || index >= kTableSize || table_.at(index).isFree()) return 0;
  return table_.at(index).cabinetId;
}

int LinkEngine::localCabinetId() const {
  std::lock_guard lock(mutex_);
  return table_.local().cabinetId;
}

bool LinkEngine::isActive(int cabinetId) const {
  std::lock_guard lock(mutex_);
  return active(cabinetId) != nullptr;
}

uint32_t LinkEngine::eventCount(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  return r ? r->eventCount : 0;
}

int32_t LinkEngine::countdownRemaining(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  if (!r || r->countdownDuration == 0) return 0;
  // Computed at each call from the local start time; for a peer onSlots has already converted it.
  int64_t left = int64_t(r->countdownDuration) - int64_t(since(now(), r->countdownStart));
  // A peer may announce more than the result can hold.
  return int32_t(std::clamp<int64_t>(left, 0, INT32_MAX));
}

std::string LinkEngine::game(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  return r ? r->gameId : std::string();
}

int LinkEngine::linkHostId(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  if (!r) return 0;
  if (r->state == LinkState::Linked) return r->hostId;
  if (r->state == LinkState::Solo) return r->cabinetId;
  // The peer has not announced a host, so it is worked out by the rules, but only while we are
  // linked ourselves.
  if (table_.local().state == LinkState::Linked) return rules_.hostOf(*r);
  return 0;
}

bool LinkEngine::isLinkable(int cabinetId) {
  std::lock_guard lock(mutex_);
  CabinetRecord* a = active(cabinetId);
  CabinetRecord& b = table_.local();
  if (!a) return false;
  const bool aJoin = a->hasFlag(KN_JOIN_ANYTIME), bJoin = b.hasFlag(KN_JOIN_ANYTIME);
  if (!aJoin && !bJoin) return rules_.linkable(*a, b);
  if (a->hasFlag(KN_SOLO) || b.hasFlag(KN_SOLO)) return false;
  // With only one side joining at any time, a busy partner without that flag must pass the
  // stricter linkable test. In the remaining cases being compatible is enough.
  if ((bJoin && a->state != LinkState::Idle && !aJoin) || (aJoin && b.state != LinkState::Idle && !bJoin))
    return rules_.linkable(*a, b);
  return rules_.compatible(*a, b);
}

int LinkEngine::numSlots(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  return r ? int(r->slots.size()) : 0;
}

std::optional<std::vector<uint8_t>> LinkEngine::slotBytes(int cabinetId, int slot) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  // nullopt means no such cabinet or slot, while an existing empty slot gives an empty vector. The
  // result is a copy, usable after the lock is released.
  if (!r || slot < 0 || size_t(slot) >= r->slots.size()) return std::nullopt;
  return r->slots[size_t(slot)];
}

uint32_t LinkEngine::ipAddress(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  return r ? r->ip : 0;
}

int32_t LinkEngine::timeOffset(int cabinetId) const {
  std::lock_guard lock(mutex_);
  const CabinetRecord* r = active(cabinetId);
  // Our own clock is the reference, so the local cabinet has offset 0.
  if (!r || r == &table_.local()) return 0;
  return r->timeOffset;
}

bool LinkEngine::cabinetIdConflict() const {
  std::lock_guard lock(mutex_);
  // The finding of the latest tick, not a fresh look at the table.
  return conflict_;
}

std::vector<CabinetRecord> LinkEngine::records() const {
  std::lock_guard lock(mutex_);
  // Copies the whole table, free entries included, so the caller can read it without the lock.
  return std::vector<CabinetRecord>(table_.begin(), table_.end());
}

}  // namespace krv::link
