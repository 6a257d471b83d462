/*
 * Linear searches over the fixed record array that return the first match in index order, as a
 * pointer into the table itself.
 */
#include "link/cabinet_table.h"

namespace krv::link {

// Pending records match here, whereas findActive skips them.
CabinetRecord* CabinetTable::findNode(const NodeId& node) {
  for (auto& r : records_)
    if (!r.isFree() && r.node == node) return &r;
  return nullptr;
}

CabinetRecord* CabinetTable::findActive(int cabinetId) {
  for (auto& r : records_)
    if (r.isActive() && r.cabinetId == cabinetId) return &r;
  return nullptr;
}

const CabinetRecord* CabinetTable::findActive(int cabinetId) const {
  for (auto& r : records_)
    if (r.isActive() && r.cabinetId == cabinetId) return &r;
  return nullptr;
}

CabinetRecord* CabinetTable::firstFree() {
  // Starts at 1 so the local record is never handed out.
  for (int i = 1; i < kTableSize; ++i)
    if (records_[i].isFree()) return &records_[i];
  return nullptr;
}

}  // namespace krv::link
