/*
 * Pumps the link once, then reduces its enumeration to a sorted list of active non-zero IDs and a
 * clash flag.
 */
#include "console/shell/link_view.h"

#include <algorithm>

#include "link/krv_net.h"

namespace krv::console {

linkView refreshLinkView(KrvNet& link) {
  linkView view;
  link.Update();
  int32_t entries = 0;
  link._GetEnumCabinets(&entries);
  link.GetLocalCabinetID(&view.localId);
  for (int32_t i = 0; i < entries; ++i) {
    int32_t id = 0, active = 0;
    link._GetEnumCabinetID(i, &id);
    link.IsActive(id, &active);
    if (id != 0 && active) view.activeIds.push_back(id);
  }
  std::sort(view.activeIds.begin(), view.activeIds.end());
  // With own ID 1, a list of {1, 1} counts 2 and clashes; {1, 2} does not.
  view.conflict = view.localId == 0 || std::count(view.activeIds.begin(), view.activeIds.end(), view.localId) > 1;
  return view;
}

}  // namespace krv::console
