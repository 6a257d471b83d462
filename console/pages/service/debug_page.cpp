#include "console/pages/service/debug_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/install_root.h"
#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/dword_setting_item.h"
#include "console/pages/service/key_value_text.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::console {

namespace {

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string findOnPath(const std::string& program, const char* searchPath) {
  if (program.empty() || program.find('/') != std::string::npos) return {};
  const std::string path = searchPath && *searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // only absolute folders: the cwd is no place to look
    const std::string candidate = folder + "/" + program;
    if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string commandPromptLine(const consoleContext& context) {
  SettingValue stored;
  if (readSettingValue(kRootKey, kCommandPromptSetting, stored) == kSettingsOk)
    return stored.type == kSettingText ? stored.text : std::string();
  if (context.hardwareVersion != 0) return {};
  std::string terminal = findOnPath(kSystemTerminal, std::getenv("PATH"));
  if (terminal.empty())
    platform::debugOut("Debug Options: no %s on PATH and no %s setting: no command prompt offered", kSystemTerminal,
                       kCommandPromptSetting);
  return terminal;
}

// ---------------------------------------------------------------- Update

updateCheckItem::updateCheckItem(std::string label, std::string tool, Queue queue)
    : menuItem_confirm(std::move(label), nullptr, nullptr), tool_(std::move(tool)), queue_(std::move(queue)) {}

updateCheckItem::~updateCheckItem() {
  // The console closes while the check runs: it is ours, so it ends with us.
  if (check_ && !check_->wait(0)) {
    platform::terminateProcess(check_->pid());
    check_->wait(platform::kWaitForever);
  }
}

void updateCheckItem::act() {
  std::string error;
  check_ = platform::ChildProcess::start({tool_, "-check"}, &error);
  if (!check_) {
    fail("cannot start", error);
    return;
  }
  started_ = clock().tickMs();
  valueText_ = kUpdateChecking;
  platform::debugOut("Debug Options: update check started (pid %d)", check_->pid());
}

void updateCheckItem::fail(const std::string& shown, const std::string& detail) {
  platform::debugOut("Debug Options: the update check failed: %s%s%s", shown.c_str(), detail.empty() ? "" : ": ",
                     detail.c_str());
  rearm();  // it can be confirmed again
  valueText_ = std::string(kUpdateCheckFailed) + ": " + shown;
}

void updateCheckItem::poll() {
  std::optional<int> code = check_->wait(0);
  if (!code) {
    if (clock().tickMs() - started_ < kUpdateCheckLimitMs) return;
    platform::terminateProcess(check_->pid());
    check_->wait(platform::kWaitForever);
    check_.reset();
    fail("no answer in " + std::to_string(kUpdateCheckLimitMs / 1000) + " s", "the check was ended");
    return;
  }
  check_.reset();
  platform::debugOut("Debug Options: the update check ended with %d", *code);
  if (*code < 0) {
    fail("no exit code", "");
  } else if (*code != 0) {
    valueText_ = kConfirmDone;
    if (queue_) queue_("KrvUpdate", kUpdateTool);
  } else {
    valueText_ = kConfirmDone;  // no update: nothing else happens
  }
}

bool updateCheckItem::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (check_) {
    poll();
    return true;  // buttons wait until the check has ended
  }
  return menuItem_confirm::handleInput(buttons, isCurrent);
}

bool updateCheckItem::waitForCheck(uint32_t timeoutMs) { return !check_ || check_->wait(timeoutMs).has_value(); }

void yesNoText(std::string& text, int32_t value, void*) { text = value == 1 ? "Yes" : "No"; }

void colorDepthText(std::string& text, int32_t value, void*) {
  text = value == 16 ? "16 bits" : value == 32 ? "32 bits" : "Automatic";
}

int32_t updateVersion(const std::string& description) {
  // Read by the same rule as a disc's identification file.
  std::optional<std::string> v = lookupKey(keyValueText(description).value_or(""), "version");
  if (!v) return 0;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || n > INT32_MAX || n < INT32_MIN) return 0;
  return int32_t(n);
}

debugPage::debugPage(menuStack* stack, consoleContext& context) : menuPage(stack, kDebugTitle), context_(context) {
  const std::string root = installRoot();
  const bool service = context.extendedAccess || context.developer;
  auto yesNo = [this](const char* label, const char* value) {
    add<menuItem_dwordSetting>(label, nullptr, value, 0, 1, 1, 0)->setFormatCallback(yesNoText, nullptr);
  };

  // 1.
  add<menuItem_exitMenu>("Exit Menu");

  // 2. The update tool, when it is installed.
  if (service && isFile(platform::mapPath(kUpdateTool, root))) {
    add<updateCheckItem>("Update", platform::mapPath(kUpdateTool, root),
                         [this](const char* name, const std::string& line) { queue(name, line); });
    if (std::optional<std::string> text =
            readFileStart(platform::mapPath(kUpdateDescription, root), kUpdateDescriptionMax)) {
      auto* version = add<menuItem_string>("Update Version", "", "");
      version->setValueText(std::to_string(updateVersion(*text)));
      version->setStatic(true);
    }
  }

  // 3. Developer cabinets only.
  if (context.developer) {
    const std::string prompt = commandPromptLine(context);
    if (!prompt.empty())
      add<menuItem_confirm>("DOS Prompt", [this, prompt](void*) { queue("DosPrompt", prompt); }, this);
    yesNo("Monkey Mode", "_KrvMonkey");
  }

  // 4 - 7.
  yesNo("Debug Mode", "DebugMode");
  auto* depth = add<menuItem_dwordSetting>("Default Color Depth", nullptr, "BitDepthForced", 0, 32, 16, 0);
  depth->setFormatCallback(colorDepthText, nullptr);
  depth->setOutOfRangeValue(0);  // shown as "Automatic", as games treat it
  yesNo("Statistics Back-Door", "_KrvStats");
  yesNo("VCR Enable", "VCR");

  // 8. The programs a developer registered.
  std::vector<std::string> apps;
  enumSubkeys(kDebugAppsKey, apps);
  for (const std::string& app : apps) {
    if (app.size() > kDebugAppNameMax) continue;
    const std::string key = std::string(kDebugAppsKey) + "\\" + app;
    SettingValue cmd;
    if (readSettingValue(key.c_str(), "cmd", cmd) != kSettingsOk || cmd.type != kSettingText) continue;
    std::string name = readText(key.c_str(), "name", "");
    add<menuItem_runProgram>(name.empty() ? app : name, cmd.text);
  }
}

void debugPage::queue(const char* name, const std::string& commandLine) {
  const int rc = writeSetting(kRunOnceKey, name, "%s", commandLine.c_str());
  if (rc != kSettingsOk) {
    platform::debugOut("Debug Options: cannot queue \"%s\" (error %d)", name, rc);
    return;
  }
  if (stack_) stack_->requestExit(kConsoleRunQueued);
}

}  // namespace krv::console
