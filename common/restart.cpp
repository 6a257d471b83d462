#include "common/restart.h"

#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/process.h"

namespace krv {

std::string chooseRestartCommand(const std::optional<std::string>& stored, bool cabinet, bool machineStore) {
  if (stored) return *stored;
  return cabinet && machineStore ? std::string(kDefaultRebootCommand) : std::string();
}

std::string restartCommand() {
  std::optional<std::string> stored;
  if (SettingValue v; readSettingValue(kRootKey, kRebootCommandValue, v) == kSettingsOk && v.type == kSettingText)
    stored = v.text;
  const bool cabinet = readDword(kRootKey, "HardwareVersion", 0) != 0 && readDword(kRootKey, "_KrvDev", 0) == 0;
  // A store of its own (development, demo, tests) never gets the machine restarted by
  // default: only a setting there can ask for it.
  return chooseRestartCommand(stored, cabinet, settingsPath() == kDefaultSettingsPath);
}

bool restartPc(const char* why) {
  const std::string command = restartCommand();
  bool underWay = false;
  if (command.empty()) {
    platform::debugOut("reboot requested (%s); this PC has no restart command, it goes on running", why);
  } else {
    platform::debugOut("restarting the PC (%s)", why);
    underWay = platform::requestReboot(command);
  }
  if (!underWay && readSetting(kRootKey, "ResetCoins", nullptr, nullptr) == kSettingsOk) {
    deleteSetting(kRootKey, "ResetCoins");
    flushSettings();
    platform::debugOut("no restart: the credits stored in ResetCoins stay with the running input server");
  }
  return underWay;
}

bool restartIfPending(const char* why) {
  uint32_t before = 0;
  if (clearDwordBits(kRootKey, "ShellState", kShellStateRestartPending, &before) != kSettingsOk) return false;
  if (!(before & kShellStateRestartPending)) return false;
  // Durable before the restart: after it the bit must not ask for another.
  flushSettings();
  restartPc(why);
  return true;
}

}  // namespace krv
