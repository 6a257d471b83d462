#include "link/krv_net_c.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "link/krv_net.h"

struct KrvNetObject {
  KrvNet net;
};

namespace {

void copyText(const std::string& text, char* buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

#define KRVNET_OBJECT(h) \
  if (!(h)) return KN_E_POINTER; \
  KrvNet& n = (h)->net

extern "C" {

KrvNetObject* KrvNetCreate(void) { return new (std::nothrow) KrvNetObject(); }
void KrvNetRelease(KrvNetObject* net) { delete net; }

int KrvNetGetLastError(KrvNetObject* h, int32_t* pVal) { KRVNET_OBJECT(h); return n.GetLastError(pVal); }
int KrvNetUpdate(KrvNetObject* h) { KRVNET_OBJECT(h); return n.Update(); }
int KrvNet_GetEnumCabinets(KrvNetObject* h, int32_t* pNum) { KRVNET_OBJECT(h); return n._GetEnumCabinets(pNum); }
int KrvNet_GetEnumCabinetID(KrvNetObject* h, int32_t index, int32_t* pCabID) {
  KRVNET_OBJECT(h);
  return n._GetEnumCabinetID(index, pCabID);
}
int KrvNet_SetCabinetID(KrvNetObject* h, int32_t cabID) { KRVNET_OBJECT(h); return n._SetCabinetID(cabID); }
int KrvNetGetLocalCabinetID(KrvNetObject* h, int32_t* pCabID) { KRVNET_OBJECT(h); return n.GetLocalCabinetID(pCabID); }
int KrvNetIsActive(KrvNetObject* h, int32_t cabID, int32_t* pBOOL) { KRVNET_OBJECT(h); return n.IsActive(cabID, pBOOL); }
int KrvNetGetEventCount(KrvNetObject* h, int32_t cabID, int32_t* eventCount) {
  KRVNET_OBJECT(h);
  return n.GetEventCount(cabID, eventCount);
}
int KrvNetGetCountdownTimer(KrvNetObject* h, int32_t cabID, int32_t* pms) {
  KRVNET_OBJECT(h);
  return n.GetCountdownTimer(cabID, pms);
}
int KrvNetSetCountdownTimer(KrvNetObject* h, int32_t ms) { KRVNET_OBJECT(h); return n.SetCountdownTimer(ms); }
int KrvNetGetGame(KrvNetObject* h, int32_t cabID, char* buffer, size_t size) {
  KRVNET_OBJECT(h);
  if (!buffer || size == 0) return KN_E_POINTER;
  std::string game;
  n.GetGame(cabID, &game);
  copyText(game, buffer, size);
  return KN_SUCCESS;
}
int KrvNetSetGame(KrvNetObject* h, const char* gameID) { KRVNET_OBJECT(h); return n.SetGame(gameID ? gameID : ""); }
int KrvNetLinkBegin(KrvNetObject* h, uint32_t flags) { KRVNET_OBJECT(h); return n.LinkBegin(flags); }
int KrvNetLinkEnd(KrvNetObject* h) { KRVNET_OBJECT(h); return n.LinkEnd(); }
int KrvNetGetLinkHostID(KrvNetObject* h, int32_t cabID, int32_t* pHostID) {
  KRVNET_OBJECT(h);
  return n.GetLinkHostID(cabID, pHostID);
}
int KrvNetIsLinkable(KrvNetObject* h, int32_t cabID, int32_t* pBOOL) { KRVNET_OBJECT(h); return n.IsLinkable(cabID, pBOOL); }
int KrvNetGetNumSlots(KrvNetObject* h, int32_t cabID, int32_t* pNum) { KRVNET_OBJECT(h); return n.GetNumSlots(cabID, pNum); }
int KrvNetSetNumSlots(KrvNetObject* h, int32_t num) { KRVNET_OBJECT(h); return n.SetNumSlots(num); }
int KrvNetGetSlotLong(KrvNetObject* h, int32_t cabID, int32_t slot, int32_t* pVal) {
  KRVNET_OBJECT(h);
  return n.GetSlotLong(cabID, slot, pVal);
}
int KrvNetSetSlotLong(KrvNetObject* h, int32_t slot, int32_t val) { KRVNET_OBJECT(h); return n.SetSlotLong(slot, val); }
int KrvNetGetSlotString(KrvNetObject* h, int32_t cabID, int32_t slot, char* buffer, size_t size) {
  KRVNET_OBJECT(h);
  if (!buffer || size == 0) return KN_E_POINTER;
  std::string text;
  n.GetSlotString(cabID, slot, &text);
  copyText(text, buffer, size);
  return KN_SUCCESS;
}
int KrvNetSetSlotString(KrvNetObject* h, int32_t slot, const char* val) {
  KRVNET_OBJECT(h);
  return n.SetSlotString(slot, val ? val : "");
}
int KrvNetGetIPAddress(KrvNetObject* h, int32_t cabID, uint32_t* pIP) { KRVNET_OBJECT(h); return n.GetIPAddress(cabID, pIP); }
int KrvNetGetTime(KrvNetObject* h, uint32_t* pVal) { KRVNET_OBJECT(h); return n.GetTime(pVal); }
int KrvNetGetTimeOffset(KrvNetObject* h, int32_t cabID, int32_t* pVal) {
  KRVNET_OBJECT(h);
  return n.GetTimeOffset(cabID, pVal);
}
int KrvNetSend(KrvNetObject* h, int32_t cabID, int32_t flags, const uint8_t* data, size_t length) {
  KRVNET_OBJECT(h);
  if (!data && length > 0) return KN_E_POINTER;
  std::vector<uint8_t> bytes(data, data + std::min<size_t>(length, 8160));
  return n.Send(cabID, flags, &bytes);
}
int KrvNetReceive(KrvNetObject* h, int32_t* cabID, uint8_t* buffer, size_t capacity, size_t* length) {
  KRVNET_OBJECT(h);
  if (!buffer || !length) return KN_E_POINTER;
  std::vector<uint8_t> bytes;
  int rc = n.Receive(cabID, &bytes);
  size_t copy = std::min(bytes.size(), capacity);
  if (copy) std::memcpy(buffer, bytes.data(), copy);
  *length = bytes.size();
  return rc;
}

}  // extern "C"
