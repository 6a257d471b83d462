#include "console/pages/debug_page.h"

#include <sys/stat.h>

#include <cstdlib>

#include "common/install_root.h"
#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/pages/console_context.h"
#include "console/pages/dword_setting_item.h"
#include "console/pages/key_value_text.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::console {

namespace {

bool isFile(const std::string& path) {
  struct stat st {};
  // A directory of the same name does not count as a file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void yesNoText(std::string& text, int32_t value, void*) { text = value == 1 ? "Yes" : "No"; }

void colorDepthText(std::string& text, int32_t value, void*) {
  text = value == 16 ? "16 bits" : value == 32 ? "32 bits" : "Automatic";
}

int32_t updateVersion(const std::string& description) {
  std::optional<std::string> v = lookupKey(description, "version");
  if (!v) return 0;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  // An unmoved end pointer means there were no digits, so "abc" gives 0, while "12b" gives 12
  // because text after the digits is ignored.
  if (end == v->c_str() || n > INT32_MAX || n < INT32_MIN) return 0;
  return int32_t(n);
}

debugPage::debugPage(menuStack* stack, consoleContext& context) : menuPage(stack, kDebugTitle), context_(context) {
  const std::string root = installRoot();
  const bool service = context.extendedAccess || context.developer;
  // Each switch is a DWORD limited to 0..1 with default 0, so an absent value reads "No".
  auto yesNo = [this](const char* label, const char* value) {
    add<menuItem_dwordSetting>(label, nullptr, value, 0, 1, 1, 0)->setFormatCallback(yesNoText, nullptr);
  };

  // 1.
  add<menuItem_exitMenu>("Exit Menu");

  // 2. The update tool, when it is installed.
  if (service && isFile(platform::mapPath(kUpdateTool, root))) {
    add<menuItem_confirm>("Update", [this](void*) { runUpdateCheck(); }, this);
    // At most 255 characters are read; a version key beyond them is not found and the row shows 0.
    // No row appears when the file cannot be read.
    if (std::optional<std::string> text =
            readFileStart(platform::mapPath(kUpdateDescription, root), kUpdateDescriptionMax)) {
      auto* version = add<menuItem_string>("Update Version", "", "");
      version->setValueText(std::to_string(updateVersion(*text)));
      version->setStatic(true);
    }
  }

  // 3. Developer cabinets only.
  if (context.developer) {
    const std::string prompt = readText(kRootKey, kCommandPromptSetting, "");
    // The callback below captures the prompt by value, since the local string is gone by the time
    // the operator selects the item.
    if (!prompt.empty())
      add<menuItem_confirm>("DOS Prompt", [this, prompt](void*) { queue("DosPrompt", prompt); }, this);
    yesNo("Monkey Mode", "_KrvMonkey");
  }

  // 4 - 7.
  yesNo("Debug Mode", "DebugMode");
  // A step of 16 from 0 to 32 reaches just the three choices 0, 16 and 32.
  auto* depth = add<menuItem_dwordSetting>("Default Color Depth", nullptr, "BitDepthForced", 0, 32, 16, 0);
  depth->setFormatCallback(colorDepthText, nullptr);
  // This covers values beyond the limits, such as 64, which clamping would show as "32 bits". A
  // stored 24 lies within them and reads "Automatic" through colorDepthText.
  depth->setOutOfRangeValue(0);  // shown as "Automatic", as games treat it
  yesNo("Statistics Back-Door", "_KrvStats");
  yesNo("VCR Enable", "VCR");

  // 8. The programs a developer registered.
  std::vector<std::string> apps;
  enumSubkeys(kDebugAppsKey, apps);
  for (const std::string& app : apps) {
    // A name of 31 characters is accepted, one of 32 is skipped.
    if (app.size() > kDebugAppNameMax) continue;
    const std::string key = std::string(kDebugAppsKey) + "\\" + app;
    SettingValue cmd;
    // The command has to be stored as text, or the program gets no item; a missing name is
    // replaced by the subkey's own.
    if (readSettingValue(key.c_str(), "cmd", cmd) != kSettingsOk || cmd.type != kSettingText) continue;
    std::string name = readText(key.c_str(), "name", "");
    add<menuItem_runProgram>(name.empty() ? app : name, cmd.text);
  }
}

void debugPage::queue(const char* name, const std::string& commandLine) {
  // The command line goes in as an argument of "%s", so a percent sign in it is not taken as a
  // format.
  const int rc = writeSetting(kRunOnceKey, name, "%s", commandLine.c_str());
  if (rc != kSettingsOk) {
    platform::debugOut("Debug Options: cannot queue \"%s\" (error %d)", name, rc);
    // Returning before requestExit keeps the console open when nothing could be queued.
    return;
  }
  if (stack_) stack_->requestExit(kConsoleRunQueued);
}

void debugPage::runUpdateCheck() {
  const std::string tool = platform::mapPath(kUpdateTool, installRoot());
  std::string error;
  std::unique_ptr<platform::ChildProcess> check = platform::ChildProcess::start({tool, "-check"}, &error);
  if (!check) {
    platform::debugOut("Debug Options: the update check cannot be started: %s", error.c_str());
    return;
  }
  // Blocks the caller until the tool ends, however long that takes.
  const std::optional<int> code = check->wait(platform::kWaitForever);
  platform::debugOut("Debug Options: the update check ended with %d", code ? *code : -1);
  // Without an exit code the log shows -1 but nothing is queued. The queued path is the unmapped
  // one, unlike the mapped path used for the check above.
  if (code && *code != 0) queue("KrvUpdate", kUpdateTool);
}

}  // namespace krv::console
