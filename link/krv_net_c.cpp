/*
 * Wraps the C++ link object in plain C functions. Each operation goes through call, which checks
 * the handle, runs a lambda on the wrapped KrvNet and turns an exception into an error code. Most
 * lambdas only forward; those for text and byte arrays also convert between caller-owned buffers
 * and C++ containers. Results are copied out before the call returns, so the caller never holds a
 * pointer into the engine. A handle lives from KrvNetCreate to KrvNetRelease and must not be used
 * afterwards.
 */
#include "link/krv_net_c.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/krv_net.h"

// The type behind the opaque C handle. It holds the link object by value, so deleting the handle
// also destroys the runtime.
struct KrvNetObject {
  KrvNet net;
};

namespace {

// The size must be at least 1: with 0, size - 1 would wrap to a huge count. Text "FUZZ" in a
// buffer of 3 becomes "FU" and a NUL.
void copyText(const std::string& text, char* buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// Runs one operation; nothing thrown inside (out of memory) reaches the C caller.
template <typename F>
int call(KrvNetObject* h, F&& f) {
  // Checked before h->net is touched, so a null handle gives an error code in each operation that
  // comes through here.
  if (!h) return KN_E_POINTER;
  try {
    return f(h->net);
  } catch (...) {
    // C code cannot handle a C++ exception, so none may leave this function. Out-parameters may
    // not have been written in this case.
    return KN_ERROR;
  }
}

extern "C" {

KrvNetObject* KrvNetCreate(void) {
  try {
    // Construction also creates the runtime; if either throws, new frees the memory and the caller
    // gets NULL.
    return new KrvNetObject();
  } catch (...) {
    return nullptr;
  }
}
void KrvNetRelease(KrvNetObject* net) { delete net; }

int KrvNetGetLastError(KrvNetObject* h, int32_t* pVal) {
  return call(h, [&](KrvNet& n) { return n.GetLastError(pVal); });
}
int KrvNetUpdate(KrvNetObject* h) {
  return call(h, [&](KrvNet& n) { return n.Update(); });
}
int KrvNet_GetEnumCabinets(KrvNetObject* h, int32_t* pNum) {
  return call(h, [&](KrvNet& n) { return n._GetEnumCabinets(pNum); });
}
int KrvNet_GetEnumCabinetID(KrvNetObject* h, int32_t index, int32_t* pCabID) {
  return call(h, [&](KrvNet& n) { return n._GetEnumCabinetID(index, pCabID); });
}
int KrvNet_SetCabinetID(KrvNetObject* h, int32_t cabID) {
  return call(h, [&](KrvNet& n) { return n._SetCabinetID(cabID); });
}
int KrvNetGetLocalCabinetID(KrvNetObject* h, int32_t* pCabID) {
  return call(h, [&](KrvNet& n) { return n.GetLocalCabinetID(pCabID); });
}
int KrvNetIsActive(KrvNetObject* h, int32_t cabID, int32_t* pBOOL) {
  return call(h, [&](KrvNet& n) { return n.IsActive(cabID, pBOOL); });
}
int KrvNetGetEventCount(KrvNetObject* h, int32_t cabID, int32_t* eventCount) {
  return call(h, [&](KrvNet& n) { return n.GetEventCount(cabID, eventCount); });
}
int KrvNetGetCountdownTimer(KrvNetObject* h, int32_t cabID, int32_t* pms) {
  return call(h, [&](KrvNet& n) { return n.GetCountdownTimer(cabID, pms); });
}
int KrvNetSetCountdownTimer(KrvNetObject* h, int32_t ms) {
  return call(h, [&](KrvNet& n) { return n.SetCountdownTimer(ms); });
}
int KrvNetGetGame(KrvNetObject* h, int32_t cabID, char* buffer, size_t size) {
  return call(h, [&](KrvNet& n) -> int {
    // Must come before copyText, which relies on room for at least the NUL.
    if (!buffer || size == 0) return KN_E_POINTER;
    std::string game;
    n.GetGame(cabID, &game);
    copyText(game, buffer, size);
    return KN_SUCCESS;
  });
}
int KrvNetSetGame(KrvNetObject* h, const char* gameID) {
  // A std::string must not be built from a null pointer, so NULL becomes the empty game ID.
  return call(h, [&](KrvNet& n) { return n.SetGame(gameID ? gameID : ""); });
}
int KrvNetLinkBegin(KrvNetObject* h, uint32_t flags) {
  return call(h, [&](KrvNet& n) { return n.LinkBegin(flags); });
}
int KrvNetLinkEnd(KrvNetObject* h) {
  return call(h, [&](KrvNet& n) { return n.LinkEnd(); });
}
int KrvNetGetLinkHostID(KrvNetObject* h, int32_t cabID, int32_t* pHostID) {
  return call(h, [&](KrvNet& n) { return n.GetLinkHostID(cabID, pHostID); });
}
int KrvNetIsLinkable(KrvNetObject* h, int32_t cabID, int32_t* pBOOL) {
  return call(h, [&](KrvNet& n) { return n.IsLinkable(cabID, pBOOL); });
}
int KrvNetGetNumSlots(KrvNetObject* h, int32_t cabID, int32_t* pNum) {
  return call(h, [&](KrvNet& n) { return n.GetNumSlots(cabID, pNum); });
}
int KrvNetSetNumSlots(KrvNetObject* h, int32_t num) {
  return call(h, [&](KrvNet& n) { return n.SetNumSlots(num); });
}
int KrvNetGetSlotLong(KrvNetObject* h, int32_t cabID, int32_t slot, int32_t* pVal) {
  return call(h, [&](KrvNet& n) { return n.GetSlotLong(cabID, slot, pVal); });
}
int KrvNetSetSlotLong(KrvNetObject* h, int32_t slot, int32_t val) {
  return call(h, [&](KrvNet& n) { return n.SetSlotLong(slot, val); });
}
int KrvNetGetSlotString(KrvNetObject* h, int32_t cabID, int32_t slot, char* buffer, size_t size) {
  return call(h, [&](KrvNet& n) -> int {
    if (!buffer || size == 0) return KN_E_POINTER;
    std::string text;
    n.GetSlotString(cabID, slot, &text);
    copyText(text, buffer, size);
    return KN_SUCCESS;
  });
}
int KrvNetSetSlotString(KrvNetObject* h, int32_t slot, const char* val) {
  // NULL acts like empty text, which SetSlotString stores as a single zero byte, not as an empty
  // slot.
  return call(h, [&](KrvNet& n) { return n.SetSlotString(slot, val ? val : ""); });
}
int KrvNetGetIPAddress(KrvNetObject* h, int32_t cabID, uint32_t* pIP) {
  return call(h, [&](KrvNet& n) { return n.GetIPAddress(cabID, pIP); });
}
int KrvNetGetTime(KrvNetObject* h, uint32_t* pVal) {
  return call(h, [&](KrvNet& n) { return n.GetTime(pVal); });
}
int KrvNetGetTimeOffset(KrvNetObject* h, int32_t cabID, int32_t* pVal) {
  return call(h, [&](KrvNet& n) { return n.GetTimeOffset(cabID, pVal); });
}
int KrvNetSend(KrvNetObject* h, int32_t cabID, int32_t flags, const uint8_t* data, size_t length) {
  return call(h, [&](KrvNet& n) -> int {
    if (!data && length > 0) return KN_E_POINTER;
    // Longer data is cut, not refused: of 9000 bytes the first 8160 go out and the result is the
    // same as for a full send. NULL with length 0 gives an empty vector.
    std::vector<uint8_t> bytes(data, data + std::min<size_t>(length, 8160));
    return n.Send(cabID, flags, &bytes);
  });
}
int KrvNetReceive(KrvNetObject* h, int32_t* cabID, uint8_t* buffer, size_t capacity, size_t* length) {
  return call(h, [&](KrvNet& n) -> int {
    if (!buffer || !length) return KN_E_POINTER;
    std::vector<uint8_t> bytes;
    int rc = n.Receive(cabID, &bytes);
    // The reported length is that of the whole message, so a caller can detect a cut: a 100-byte
    // message with a capacity of 64 copies 64 bytes and reports 100.
    size_t copy = std::min(bytes.size(), capacity);
    if (copy) std::memcpy(buffer, bytes.data(), copy);
    *length = bytes.size();
    return rc;
  });
}

}  // extern "C"
