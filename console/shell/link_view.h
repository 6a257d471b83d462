// The console's view of the link: the IDs of the active cabinets in ascending order and
// whether this cabinet's ID clashes (0, or held by another active cabinet).
#pragma once

#include <cstdint>
#include <vector>

class KrvNet;

namespace krv::console {

struct linkView {
  std::vector<int32_t> activeIds;  // ascending, non-zero
  int32_t localId = 0;
  bool conflict = true;  // set until the first refresh
};

// Update, then the active cabinets' IDs through the enumeration operations.
linkView refreshLinkView(KrvNet& link);

inline constexpr const char* kLinkConflictMessage =
    "Link conflict detected.\n\nPlease change your cabinet ID\nin the \"Link Settings\" page.";

}  // namespace krv::console
