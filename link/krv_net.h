// The link object: one per process that takes part in the link (a game, or the operator
// console). Creating it starts this process's link engine; destroying it stops the
// engine. The operations are those of IKrvNet, in its order: each returns KN_SUCCESS
// (Send and Receive return KN_E_POINTER for a missing array), out-parameters carry the
// results and a null out-parameter is skipped. A cabinet ID names the active cabinet
// record with that ID; without one a number result is 0 and a text result empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/cabinet_table.h"
#include "link/krv_net_types.h"

#define KRVNET_API __attribute__((visibility("default")))

namespace krv::link {
class LinkRuntime;
}

class KRVNET_API KrvNet {
 public:
  KrvNet();
  ~KrvNet();
  KrvNet(const KrvNet&) = delete;
  KrvNet& operator=(const KrvNet&) = delete;

  int GetLastError(int32_t* pVal);
  int Update();
  int _GetEnumCabinets(int32_t* pNum);
  int _GetEnumCabinetID(int32_t index, int32_t* pCabID);
  int _SetCabinetID(int32_t cabID);
  int GetLocalCabinetID(int32_t* pCabID);
  int IsActive(int32_t cabID, int32_t* pBOOL);
  int GetEventCount(int32_t cabID, int32_t* eventCount);
  int GetCountdownTimer(int32_t cabID, int32_t* pms);
  int SetCountdownTimer(int32_t ms);
  int GetGame(int32_t cabID, std::string* pGameID);
  int SetGame(const std::string& gameID);
  int LinkBegin(uint32_t LinkSetupFlags);
  int LinkEnd();
  int GetLinkHostID(int32_t cabID, int32_t* pHostID);
  int IsLinkable(int32_t cabID, int32_t* pBOOL);
  int GetNumSlots(int32_t cabID, int32_t* pNum);
  int SetNumSlots(int32_t num);
  int GetSlotLong(int32_t cabID, int32_t slot, int32_t* pVal);
  int SetSlotLong(int32_t slot, int32_t val);
  int GetSlotString(int32_t cabID, int32_t slot, std::string* pVal);
  int SetSlotString(int32_t slot, const std::string& val);
  int GetIPAddress(int32_t cabID, uint32_t* pIP);
  int GetTime(uint32_t* pVal);
  int GetTimeOffset(int32_t cabID, int32_t* pVal);
  int Send(int32_t cabID, int32_t flags, const std::vector<uint8_t>* data);
  int Receive(int32_t* cabID, std::vector<uint8_t>* data);

  // For tools (not part of IKrvNet): how the engine started (0, or the negative socket
  // setup code), whether another cabinet has our cabinet ID, and a copy of the table.
  int startCode() const;
  bool cabinetIdConflict() const;
  std::vector<krv::link::CabinetRecord> cabinetTable() const;

 private:
  std::unique_ptr<krv::link::LinkRuntime> runtime_;
  int32_t lastError_ = KN_SUCCESS;
};
