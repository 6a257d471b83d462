/*
 * Builds the page on which the operator picks the controller type, the input and motion driver
 * libraries and the motion base type. The driver rows offer the library files found in the install
 * folder and store the chosen one under its ".dll" name. A new controller type or driver goes
 * through queueRestart, which stores a single run-once command however many changes follow. The
 * exit row looks at that flag: with a restart queued it asks the console to exit, otherwise it
 * goes back one page. The motion base type needs no restart, as its row signals the driver through
 * an event the page owns.
 */
#include "console/pages/diagnostics/system_setup_page.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <strings.h>

#include "common/install_root.h"
#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/diagnostics/motion_pages.h"
#include "platform/debug_out.h"
#include "platform/events.h"
#include "platform/paths.h"

namespace krv::console {

namespace {

const std::vector<std::string> kControlTypeNames = {"Flightstick, Throttle", "Driving Wheel, Pedals",
                                                    "Gun Turret Platform"};

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name that stays one plain file name inside the folder once it is stored as
// "C:\Korvane\<name>" and mapped back: no separators of either kind, no drive colon,
// nothing outside a plain file name's characters.
bool plainFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  // The parameter is unsigned char because isalnum is undefined for negative values, which a plain
  // char holding a non-ASCII byte can have.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '+' || c == '-';
  });
}

}  // namespace

std::string driverFolder() { return installRoot() + "/lib"; }

std::vector<std::string> driverFiles(const std::string& libraryFolder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(libraryFolder, ec), end;
  // A folder that cannot be opened gives an empty list, and an error while reading on ends the
  // loop with the names found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The stored ".dll" name maps back to exactly ".so", so only that ending can load.
    if (!startsWithNoCase(file, prefix) || !endsWith(file, ".so")) continue;
    if (!plainFileName(file)) {
      platform::debugOut("opconsole: System Setup: \"%s\" in %s is not offered (not a plain file name)", file.c_str(),
                         libraryFolder.c_str());
      continue;
    }
    // The type check has its own error code, so one unreadable entry is skipped without ending the
    // loop through ec.
    std::error_code typeError;
    if (!std::filesystem::is_regular_file(it->path(), typeError)) continue;
    // Swaps the three-character ending, so "in_usbio.so" is listed as "in_usbio.dll".
    names.push_back(file.substr(0, file.size() - 3) + ".dll");
  }
  // Directory order is unspecified; sorting gives the operator the same order on every visit.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  return names;
}

// ---------------------------------------------------------------- items

exitSetupPage::exitSetupPage(std::string label, systemSetupPage* owner) : menuItem(std::move(label)), owner_(owner) {}

// Either button leaves the page, and false is returned only in that case.
bool exitSetupPage::handleInput(const ButtonStates& buttons, bool isCurrent) {
  menuStack* s = stack();
  if (!isCurrent || !s || !(buttons.pressed(kSetButton) || buttons.pressed(kDecreaseButton))) return true;
  if (owner_->restartQueued()) s->requestExit(kConsoleRunQueued);
  else s->popPage();
  return false;
}

controlTypeItem::controlTypeItem(std::string label, systemSetupPage* owner, consoleContext& context)
    : menuItem_integer(std::move(label), nullptr, "ControlType", 0, 2, 1, 0) {
  // The callback context is a plain void*, hence the cast; the list itself is const and must not
  // be written through it.
  setFormatCallback(choiceListFormat, const_cast<std::vector<std::string>*>(&kControlTypeNames));
  setChangeCallback(
      [owner, &context](int32_t value, void*) {
        // Updates the running console's own copy, next to the setting named in the base
        // constructor.
        context.controlType = uint32_t(value);
        owner->queueRestart();
      },
      nullptr);
}

// The base is initialised before files_, so files.size() is read while the list is still intact.
// An empty list gets the range 0 .. 0.
driverItem::driverItem(std::string label, std::string settingName, std::vector<std::string> files,
                       systemSetupPage* owner)
    : menuItem_integer(std::move(label), nullptr, nullptr, 0, files.empty() ? 0 : int32_t(files.size()) - 1, 1, 0),
      setting_(std::move(settingName)),
      files_(std::move(files)),
      owner_(owner) {
  const std::string current = readText(kRootKey, setting_.c_str(), "");
  // The first entry naming the same library as the setting is shown. With no setting or no match
  // the row stays at index 0, and nothing is written until the operator changes it.
  for (size_t i = 0; i < files_.size() && !current.empty(); ++i)
    if (platform::isSameLibrary(current, files_[i])) {
      default_ = value_ = int32_t(i);
      break;
    }
  // Both callbacks hold pointers into this object (files_ and this), so the row must stay at its
  // address.
  setFormatCallback(choiceListFormat, &files_);
  setChangeCallback(
      [this](int32_t index, void*) {
        // With an empty list index 0 is within the row's range but names no file.
        if (index < 0 || size_t(index) >= files_.size()) return;
        // The choice is stored even when queueing fails; the servers then pick it up at their next
        // restart.
        owner_->queueRestart();
        writeText(kRootKey, setting_.c_str(), kDriverFolderPrefix + files_[size_t(index)]);
      },
      nullptr);
}

bool driverItem::handleInput(const ButtonStates& buttons, bool isCurrent) {
  // With fewer than two files there is nothing to choose, so a press neither rewrites the setting
  // nor queues a restart.
  if (files_.size() < 2) return true;
  return menuItem_integer::handleInput(buttons, isCurrent);
}

// ---------------------------------------------------------------- the page

systemSetupPage::systemSetupPage(menuStack* stack, consoleContext& context)
    : menuPage(stack, "System Setup"), refresh_(openMotionRefreshEvent()) {
  const std::string folder = driverFolder();
  // The default driver goes in first, ahead of the sorted files, so it is what the row shows when
  // the stored driver matches no entry.
  std::vector<std::string> motionDrivers = {kDefaultMotionDriverFile};
  for (std::string& f : driverFiles(folder, "mdi_")) motionDrivers.push_back(std::move(f));

  add<exitSetupPage>("Exit Menu", this);
  add<controlTypeItem>("Controller Type", this, context);
  add<driverItem>("Input Driver", "InputLib", driverFiles(folder, "in_"), this);
  add<driverItem>("Motion Driver", "MotionDrv", std::move(motionDrivers), this);
  add<motionTypeItem>("Motion Base Type", refresh_.get());
}

// Defined here, where platform/events.h is included, because destroying refresh_ needs the
// complete NamedEvent type.
systemSetupPage::~systemSetupPage() = default;

// The flag is set only after the command was stored. After a failed write it stays false, so the
// next change tries again and the exit row simply goes back a page.
void systemSetupPage::queueRestart() {
  if (restartQueued_) return;
  if (writeText(kRunOnceKey, kKrvKillName, kKrvKillCommand) != kSettingsOk) {
    platform::debugOut("opconsole: System Setup: cannot queue %s; the servers keep their drivers until restarted", kKrvKillCommand);
    return;
  }
  restartQueued_ = true;
}

}  // namespace krv::console
