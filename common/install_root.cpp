/*
 * Resolves the install root afresh on each call, caching no result.
 */
#include "common/install_root.h"

#include "common/settings.h"
#include "platform/paths.h"

namespace krv {

std::string installRoot() { return platform::rootFromSetting(readText(kRootKey, "RootPath", platform::kDefaultRootPath)); }

}  // namespace krv
