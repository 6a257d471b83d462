/*
 * Judges pairs of cabinet records and the local cabinet's group, using the states, flags and
 * member masks held in the shared table. A pair goes through the solo flags and the compatibility
 * test before its two states are weighed, while the host and agreement rules walk the local member
 * mask. No state or mask changes here; the one write is the flag that keeps a version mismatch
 * from being reported twice.
 */
#include "link/link_rules.h"

#include "link/krv_net_types.h"

namespace krv::link {
namespace {

bool isNegotiatingOrAbove(LinkState s) {
  return s == LinkState::Negotiating || s == LinkState::Renegotiating || s == LinkState::Linked ||
         s == LinkState::Joining;
}

// Empty slots never match, so two cabinets without slot data do not count as sharing a key.
bool sameSlotKey(const CabinetRecord& a, const CabinetRecord& b) {
  return !a.slots.empty() && !b.slots.empty() && a.slots[0] == b.slots[0];
}

}  // namespace

bool LinkRules::compatible(const CabinetRecord& a, CabinetRecord& b) const {
  if (a.gameId.empty() || b.gameId.empty()) return true;
  if (a.gameId != b.gameId) return false;
  // Only a lower local version fails: with A at 3 and B at 2 the pair is refused, with A at 2 and
  // B at 3 it goes on to the slot key test.
  if (a.linkVersion > 0 && b.linkVersion > 0 && a.linkVersion != b.linkVersion && b.linkVersion < a.linkVersion) {
    if (!b.versionReported && onVersionMismatch_) onVersionMismatch_(b);
    b.versionReported = true;
    return false;
  }
  bool aIdle = a.state == LinkState::Idle, bIdle = b.state == LinkState::Idle;
  // A cabinet's slot key requirement is waived while the other one is idle. An idle A without the
  // flag passes against a gathering B that has it; once A gathers too, it fails.
  if ((!b.hasFlag(KN_SLOT_KEY) || aIdle) && (!a.hasFlag(KN_SLOT_KEY) || bIdle)) return true;
  return a.hasFlag(KN_SLOT_KEY) && b.hasFlag(KN_SLOT_KEY) && sameSlotKey(a, b);
}

bool LinkRules::linkable(const CabinetRecord& a, CabinetRecord& b) const {
  if (&a == &b) return true;
  if (a.hasFlag(KN_SOLO) || b.hasFlag(KN_SOLO) || !compatible(a, b)) return false;
  const LinkState as = a.state;
  const bool bHasA = (b.memberMask & a.bit()) != 0;
  const bool aHasB = (a.memberMask & b.bit()) != 0;
  switch (b.state) {
    case LinkState::Idle:
      if (as == LinkState::Idle || as == LinkState::Gathering) return true;
      return a.hasFlag(KN_JOIN_ANYTIME);
    case LinkState::Gathering:
      if (as == LinkState::Idle || as == LinkState::Gathering) return true;
      // Once one side negotiates, a gathering cabinet fits only if the negotiator's mask already
      // names it.
      if (as == LinkState::Negotiating) return aHasB;
      return false;
    case LinkState::Negotiating:
      if (as == LinkState::Gathering) return bHasA;
      if (as == LinkState::Negotiating) return bHasA || aHasB;
      if (as == LinkState::Linked) return aHasB;
      return false;
    case LinkState::Renegotiating:
      if ((bHasA || aHasB) && (as == LinkState::Renegotiating || as == LinkState::Linked)) return true;
      if (a.hasFlag(KN_JOIN_ANYTIME) && (as == LinkState::Joining || as == LinkState::Linked)) return true;
      return false;
    case LinkState::Joining:
      return a.hasFlag(KN_JOIN_ANYTIME) && (as == LinkState::Joining || as == LinkState::Linked);
    case LinkState::Linked:
      if (as == LinkState::Renegotiating) return bHasA || aHasB;
      if (as == LinkState::Joining) return b.hasFlag(KN_JOIN_ANYTIME);
      return false;
    case LinkState::Solo:
      return false;
  }
  return false;
}

int LinkRules::hostOf(const CabinetRecord& x) const {
  const CabinetRecord& me = table_.local();
  if (x.state == LinkState::Linked) return x.hostId;
  if (me.state == LinkState::Linked && (me.memberMask & x.bit())) return me.hostId;
  if (&x != &me) return 0;
  int first = 0, linkedHost = 0, preferred = 0;
  // IDs ascend, so the lowest match wins: members 2, 3 and 5 give host 2, or 5 if only that one
  // prefers hosting.
  for (int id = 1; id <= kMaxCabinetId; ++id) {
    if (!(me.memberMask & cabinetBit(id))) continue;
    const CabinetRecord* r = id == me.cabinetId ? &me : table_.findActive(id);
    if (!r) continue;
    if (!first) first = id;
    if (!linkedHost && r->state == LinkState::Linked) linkedHost = r->hostId;
    if (!preferred && r->hasFlag(KN_PREFER_HOST)) preferred = id;
  }
  // A joiner adopts the linked members' host, ahead of any preference.
  if (me.state == LinkState::Joining) return linkedHost ? linkedHost : me.cabinetId;
  if (preferred) return preferred;
  return first ? first : me.cabinetId;
}

bool LinkRules::groupAgrees() const {
  const CabinetRecord& me = table_.local();
  if (!isNegotiatingOrAbove(me.state)) return false;
  for (int id = 1; id <= kMaxCabinetId; ++id) {
    if (id == me.cabinetId || !(me.memberMask & cabinetBit(id))) continue;
    const CabinetRecord* r = table_.findActive(id);
    // A member without an active record blocks agreement; a mask naming no other cabinet passes.
    if (!r) return false;
    if (me.state == LinkState::Joining && !r->hasFlag(KN_JOIN_ANYTIME)) return false;
    if (!isNegotiatingOrAbove(r->state)) return false;
    if (r->state == LinkState::Joining && !me.hasFlag(KN_JOIN_ANYTIME)) return false;
    if (r->memberMask != me.memberMask) return false;
  }
  return true;
}

}  // namespace krv::link
