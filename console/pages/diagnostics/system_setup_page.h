// "System Setup", the installer's page (F1 on the console's root page): the kind of
// player controls, the input driver the input server loads, the motion driver the
// motion server and the console load, and the motion base type. The servers bind their
// drivers only when they start, so any change but the base type queues the cabinet's
// server stop tool (KrvKill under RunOnce) once per page, and leaving the page then ends
// the console with result 1 so that the start-up procedure restarts everything.
//
// The drivers offered are the plug-ins in <root>/lib: "in_*.so" for the input driver,
// "motionDrv.dll" and then "mdi_*.so" for the motion driver, each shown and stored under
// its cabinet name ("mdi_none.dll", stored as "C:\Korvane\mdi_none.dll", which every
// reader maps back to <root>/lib/mdi_none.so). A file whose name could make that stored
// path point anywhere else (any character but letters, digits and "_.+-") is not offered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/menu/menu_page.h"
#include "console/menu/value_items.h"

namespace krv::platform {
class NamedEvent;
}

namespace krv::console {

struct consoleContext;
class systemSetupPage;

inline constexpr const char* kKrvKillName = "KrvKill";
inline constexpr const char* kKrvKillCommand = "C:\\Korvane\\KrvKill.exe";
inline constexpr const char* kDriverFolderPrefix = "C:\\Korvane\\";
inline constexpr const char* kDefaultMotionDriverFile = "motionDrv.dll";

// The driver files of the library folder whose names start with `prefix` (without
// regard to case) and end in ".so" (exactly: that is what the stored ".dll" name maps
// back to), as cabinet names ("in_usbio.dll"), sorted by name
// without regard to case, as a cabinet's folder lists them.
std::vector<std::string> driverFiles(const std::string& libraryFolder, const std::string& prefix);
// The folder the drivers live in: <RootPath>/lib.
std::string driverFolder();

// "Exit Menu": ends the console with result 1 once a restart is queued, else leaves.
class exitSetupPage : public menuItem {
 public:
  exitSetupPage(std::string label, systemSetupPage* owner);
  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

 private:
  systemSetupPage* owner_;
};

// "Controller Type": ControlType 0..2; a change also becomes the shell's control type.
class controlTypeItem : public menuItem_integer {
 public:
  controlTypeItem(std::string label, systemSetupPage* owner, consoleContext& context);
};

// One driver setting: its value is an index into the files offered; a change stores
// "C:\Korvane\" and the file's name in the setting and queues the restart.
class driverItem : public menuItem_integer {
 public:
  driverItem(std::string label, std::string settingName, std::vector<std::string> files, systemSetupPage* owner);

  // With fewer than two files there is nothing to choose (and no index to step to).
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

  const std::string& settingName() const { return setting_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::string setting_;
  std::vector<std::string> files_;
  systemSetupPage* owner_;
};

class systemSetupPage : public menuPage {
 public:
  systemSetupPage(menuStack* stack, consoleContext& context);
  ~systemSetupPage() override;

  bool restartQueued() const { return restartQueued_; }
  // Writes KrvKill under RunOnce the first time (per page).
  void queueRestart();

 private:
  bool restartQueued_ = false;
  std::unique_ptr<platform::NamedEvent> refresh_;
};

}  // namespace krv::console
