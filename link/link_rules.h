// The decision rules every cabinet runs on the same data, so that all members of a group
// reach the same membership and the same host: compatibility, linkability, the host rule
// and agreement. A is always the other cabinet, B the local one.
#pragma once

#include <functional>

#include "link/cabinet_table.h"

namespace krv::link {

class LinkRules {
 public:
  // `onVersionMismatch` is called when the local cabinet (B) has the lower link version of
  // a game and has not reported it yet; it reports and sets B's flag.
  LinkRules(CabinetTable& table, std::function<void(CabinetRecord& local)> onVersionMismatch)
      : table_(table), onVersionMismatch_(std::move(onVersionMismatch)) {}

  bool compatible(const CabinetRecord& a, CabinetRecord& b) const;
  bool linkable(const CabinetRecord& a, CabinetRecord& b) const;
  // Host of cabinet X as seen locally; 0 when there is none.
  int hostOf(const CabinetRecord& x) const;
  // The local cabinet's group agrees on its member mask.
  bool groupAgrees() const;

 private:
  CabinetTable& table_;
  std::function<void(CabinetRecord&)> onVersionMismatch_;
};

}  // namespace krv::link
