// "Software Upgrade": checks the medium in the disc drive (or a floppy), tells the
// operator what it found, and on confirmation queues the medium's installer under
// RunOnce as "upgrade" and ends the console with result 1; the start-up procedure runs
// it and starts the console again. The installer is queued only when it is a plain file
// on the medium itself; otherwise the page says so and queues nothing.
#pragma once

#include <cstdint>
#include <string>

#include "console/menu/menu_page.h"

namespace krv::platform {
class VolumeLabels;
}

namespace krv::console {

struct consoleContext;

// Page states.
inline constexpr int kUpgradeNothing = 0;
inline constexpr int kUpgradeCdReady = 1;
inline constexpr int kUpgradeFloppyReady = 2;

inline constexpr const char* kUpgradeTitle = "Software Upgrade";
inline constexpr const char* kUpgradeRunOnceName = "upgrade";
inline constexpr const char* kFloppyRoot = "A:\\";
inline constexpr const char* kInstallerName = "install.exe";  // on the medium; "install" on this machine
inline constexpr const char* kDefaultInstaller = "C:\\Korvane\\kmwsetup.exe";
inline constexpr uint32_t kReadingCdMs = 3000;

inline constexpr int kUpgradeStatusTop = 80;
inline constexpr int kUpgradeFirstLineTop = 160;
inline constexpr int kUpgradeSecondLineTop = 200;
inline constexpr int kUpgradeLicenceTop = 280;
inline constexpr int kUpgradeLicenceSecondTop = 320;
inline constexpr Rgb kUpgradeReadyColor = rgb(63, 255, 63);
inline constexpr Rgb kUpgradeIdleColor = rgb(127, 127, 127);
inline constexpr Rgb kUpgradeLicenceColor = rgb(0, 223, 223);
inline constexpr Rgb kUpgradeRefusalColor = rgb(192, 64, 64);

// Where the page finds media: the labels of mounted media, and the floppy's folder
// ("/media/floppy/" for "A:\"). The disc root and its folder come from the context.
struct upgradeMedia {
  platform::VolumeLabels* volumes = nullptr;
  std::string floppyFolder;
};

class upgradePage : public menuPage {
 public:
  upgradePage(menuStack* stack, consoleContext& context, upgradeMedia media);

  void handleInput(const ButtonStates& buttons) override;
  void draw(menuStyle& style) override;
  void onEnter() override;
  void onLeave() override {}

  int pageState() const { return pageState_; }
  const std::string& discTitle() const { return title_; }
  float discVersion() const { return version_; }
  // Why the last installer was refused ("" when none was).
  const std::string& refusal() const { return refusal_; }
  // The lines the page shows now, top first, as drawn.
  std::vector<std::string> lines() const;

 private:
  void clearDisc();
  // Asks the drive for a medium when the disc state is not "arrived"; true when the
  // CD is a valid upgrade CD (title and version then hold what it says).
  bool checkCd();
  bool checkFloppy();
  // Queues the installer and ends the console; false (nothing queued) when the
  // installer on the medium is refused.
  bool queueInstaller(bool floppy);

  consoleContext& context_;
  upgradeMedia media_;
  int pageState_ = kUpgradeNothing;
  int lastDiscState_ = 0;
  float version_ = 0;
  std::string title_;
  std::string refusal_;
};

}  // namespace krv::console
