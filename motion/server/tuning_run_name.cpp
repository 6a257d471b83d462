/*
 * Chooses the base path of the tuning files: a text motionTune setting wins, mapped against the
 * install root; otherwise the path is built from MotionType.
 */
#include "motion/server/tuning_run_name.h"

#include <filesystem>

#include "common/install_root.h"
#include "common/settings.h"
#include "platform/paths.h"

namespace krv::motion {

std::string tuningRunName() {
  std::string root = installRoot();
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  SettingValue tune;
  if (readSettingValue(kRootKey, "motionTune", tune) == kSettingsOk && tune.type == kSettingText)
    return platform::mapPath(tune.text, root);
  const int32_t type = static_cast<int32_t>(readDword(kRootKey, "MotionType", 0));
  std::string name = root + "/krvmo" + std::to_string(type);
  std::error_code ec;
  // MotionType 4 gives krvmo4 if krvmo4.in exists, otherwise plain krvmo, which is not checked.
  if (!std::filesystem::exists(name + ".in", ec)) name = root + "/krvmo";
  return name;
}

}  // namespace krv::motion
