/*
 * Forwards each link operation to the engine held by the object's LinkRuntime and turns the
 * engine's return values into out-parameters. Results pass through put, which tolerates a null
 * pointer. Slots are plain bytes in the engine; the conversion to and from 32-bit numbers and
 * NUL-terminated text happens here. A lookup that finds nothing still returns KN_SUCCESS, with a
 * zero or empty result.
 */
#include "link/krv_net.h"

#include <algorithm>
#include <cstring>

#include "link/link_runtime.h"
#include "platform/clock.h"

using krv::link::LinkEngine;

namespace {

constexpr int32_t kEnumCabinets = krv::link::kTableSize;
constexpr size_t kMaxSlotStringLength = 254;

// The cast lets unsigned engine values, such as the event count, go into the interface's signed
// parameters.
template <typename T, typename V>
void put(T* out, V value) {
  if (out) *out = T(value);
}

}  // namespace

KrvNet::KrvNet() : runtime_(std::make_unique<krv::link::LinkRuntime>()) {}
// Defined here because unique_ptr needs the complete LinkRuntime to delete it, and the header only
// declares that class.
KrvNet::~KrvNet() = default;

int KrvNet::GetLastError(int32_t* pVal) {
  put(pVal, lastError_);
  // Reading the error also resets it, so a second call gives KN_SUCCESS.
  lastError_ = KN_SUCCESS;
  return KN_SUCCESS;
}

int KrvNet::Update() {
  runtime_->update();
  return KN_SUCCESS;
}

int KrvNet::_GetEnumCabinets(int32_t* pNum) {
  put(pNum, kEnumCabinets);
  return KN_SUCCESS;
}

int KrvNet::_GetEnumCabinetID(int32_t index, int32_t* pCabID) {
  put(pCabID, runtime_->engine().enumCabinetId(index));
  return KN_SUCCESS;
}

int KrvNet::_SetCabinetID(int32_t cabID) {
  runtime_->engine().setCabinetId(cabID);
  return KN_SUCCESS;
}

int KrvNet::GetLocalCabinetID(int32_t* pCabID) {
  put(pCabID, runtime_->engine().localCabinetId());
  return KN_SUCCESS;
}

int KrvNet::IsActive(int32_t cabID, int32_t* pBOOL) {
  put(pBOOL, runtime_->engine().isActive(cabID) ? 1 : 0);
  return KN_SUCCESS;
}

int KrvNet::GetEventCount(int32_t cabID, int32_t* eventCount) {
  put(eventCount, runtime_->engine().eventCount(cabID));
  return KN_SUCCESS;
}

int KrvNet::GetCountdownTimer(int32_t cabID, int32_t* pms) {
  put(pms, runtime_->engine().countdownRemaining(cabID));
  return KN_SUCCESS;
}

int KrvNet::SetCountdownTimer(int32_t ms) {
  runtime_->engine().setCountdownTimer(ms);
  return KN_SUCCESS;
}

int KrvNet::GetGame(int32_t cabID, std::string* pGameID) {
  put(pGameID, runtime_->engine().game(cabID));
  return KN_SUCCESS;
}

int KrvNet::SetGame(const std::string& gameID) {
  runtime_->engine().setGame(gameID);
  return KN_SUCCESS;
}

int KrvNet::LinkBegin(uint32_t LinkSetupFlags) {
  runtime_->engine().linkBegin(LinkSetupFlags);
  return KN_SUCCESS;
}

int KrvNet::LinkEnd() {
  runtime_->engine().linkEnd();
  return KN_SUCCESS;
}

int KrvNet::GetLinkHostID(int32_t cabID, int32_t* pHostID) {
  put(pHostID, runtime_->engine().linkHostId(cabID));
  return KN_SUCCESS;
}

int KrvNet::IsLinkable(int32_t cabID, int32_t* pBOOL) {
  put(pBOOL, runtime_->engine().isLinkable(cabID) ? 1 : 0);
  return KN_SUCCESS;
}

int KrvNet::GetNumSlots(int32_t cabID, int32_t* pNum) {
  put(pNum, runtime_->engine().numSlots(cabID));
  return KN_SUCCESS;
}

int KrvNet::SetNumSlots(int32_t num) {
  runtime_->engine().setNumSlots(num);
  return KN_SUCCESS;
}

int KrvNet::GetSlotLong(int32_t cabID, int32_t slot, int32_t* pVal) {
  auto bytes = runtime_->engine().slotBytes(cabID, slot);
  int32_t v = 0;
  // Only the length tells a number from other content. The text "abc" with its NUL also has four
  // bytes and reads as 0x00636261.
  if (bytes && bytes->size() == 4)
    v = int32_t(uint32_t((*bytes)[0]) | uint32_t((*bytes)[1]) << 8 | uint32_t((*bytes)[2]) << 16 |
                uint32_t((*bytes)[3]) << 24);
  put(pVal, v);
  return KN_SUCCESS;
}

int KrvNet::SetSlotLong(int32_t slot, int32_t val) {
  uint32_t u = uint32_t(val);
  // Lowest byte first, whatever the machine's byte order, matching GetSlotLong: 0x01020304 is
  // stored as 04 03 02 01.
  runtime_->engine().setSlotBytes(slot, {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
  return KN_SUCCESS;
}

int KrvNet::GetSlotString(int32_t cabID, int32_t slot, std::string* pVal) {
  auto bytes = runtime_->engine().slotBytes(cabID, slot);
  std::string text;
  if (bytes) {
    // A slot set by a peer may lack the NUL; find then returns the end and the whole slot is the
    // text.
    auto end = std::find(bytes->begin(), bytes->end(), uint8_t(0));
    text.assign(bytes->begin(), end);
  }
  put(pVal, text);
  return KN_SUCCESS;
}

int KrvNet::SetSlotString(int32_t slot, const std::string& val) {
  // The strlen bound stops at a NUL inside the string. Longer text is cut to 254 bytes, which
  // makes 255 with the terminator.
  std::string text = val.substr(0, std::min(val.size(), std::min(std::strlen(val.c_str()), kMaxSlotStringLength)));
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  runtime_->engine().setSlotBytes(slot, bytes);
  return KN_SUCCESS;
}

int KrvNet::GetIPAddress(int32_t cabID, uint32_t* pIP) {
  put(pIP, runtime_->engine().ipAddress(cabID));
  return KN_SUCCESS;
}

int KrvNet::GetTime(uint32_t* pVal) {
  uint32_t t = krv::platform::systemClock().tickMs();
  // Zero is replaced by 1 just as in LinkEngine::now.
  put(pVal, t ? t : 1);
  return KN_SUCCESS;
}

int KrvNet::GetTimeOffset(int32_t cabID, int32_t* pVal) {
  put(pVal, runtime_->engine().timeOffset(cabID));
  return KN_SUCCESS;
}

int KrvNet::Send(int32_t cabID, int32_t flags, const std::vector<uint8_t>* data) {
  // Only a missing array is an error; an empty one is passed on to the engine.
  if (!data) return KN_E_POINTER;
  runtime_->engine().send(cabID, flags, *data);
  return KN_SUCCESS;
}

int KrvNet::Receive(int32_t* cabID, std::vector<uint8_t>* data) {
  if (!data) return KN_E_POINTER;
  // The caller's value goes in and comes back unchanged when no message waits or the sender is no
  // longer in the table.
  int32_t id = cabID ? *cabID : 0;
  runtime_->engine().receive(id, *data);
  put(cabID, id);
  return KN_SUCCESS;
}

int KrvNet::startCode() const { return runtime_->startCode(); }
bool KrvNet::cabinetIdConflict() const { return runtime_->engine().cabinetIdConflict(); }
std::vector<krv::link::CabinetRecord> KrvNet::cabinetTable() const { return runtime_->engine().records(); }
