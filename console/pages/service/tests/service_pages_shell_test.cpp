// The service pages in whole runs of the console shell: the real input server on a
// private bus, the shell's registry filled by registerServicePages, a stand-in card and
// silent sound output, keys tapped frame by frame.
#include <deque>

#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/pages/service/service_pages.h"
#include "console/shell/tests/shell_world.h"

namespace krv::console::testing {
namespace {

class ServicePagesInTheShell : public ShellWorld {
 protected:
  platform::SoundOutput sound{platform::OfflineRendering{}};
  platform::FakeMixer card;
  mixerDevice mixer{card};
  platform::LabelFileVolumes volumes;
  servicePageParts service;
  std::deque<consoleKey> keys;  // tapped one every other frame
  std::vector<std::string> rootLabels;
  int soundStarts = 0;

  void SetUp() override {
    ShellWorld::SetUp();
    card.addControl("Front", 0, 100, 40);
    service.audio = audioDevices{&sound, &mixer};
    service.media = upgradeMedia{&volumes, world().path("floppy") + "/"};
    registerServicePages(parts.pages, service);
    parts.startSound = [this](consoleWindow&) {
      ++soundStarts;
      sound.start();
    };
    parts.stopSound = [this] { sound.stop(); };
    parts.reapplyMixerLevels = [this] { reapplyMixerLevels(mixer); };
    addGame("race");
    int frame = 0;
    system.onFrame = [this, frame](scriptedWindow& w) mutable {
      if (++frame == 1 && shell->stack()) {
        menuPage* root = shell->stack()->topPage();
        for (int i = 0; i < root->itemCount(); ++i) rootLabels.push_back(root->item(i)->label());
      }
      if (frame % 2 == 1 && !keys.empty()) {
        w.tap(keys.front());
        keys.pop_front();
      } else if (frame % 2 == 1) {
        w.quit();
      }
    };
  }
};

TEST_F(ServicePagesInTheShell, RootPageWithExtendedAccessShowsEveryServiceEntryInItsPlace) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", 0x5);
  run();
  EXPECT_EQ(rootLabels, (std::vector<std::string>{"Coin Options", "Clock Settings", "Link Settings", "Volume Control",
                                                   "Software Upgrade", "Debug Options", "Exit to Game"}));
  EXPECT_EQ(soundStarts, 1);
  EXPECT_FALSE(sound.started()) << "stopped at the end of the run";
}

TEST_F(ServicePagesInTheShell, WithoutServiceAccessTheDebugOptionsAreLeftOut) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", 0x1);
  run();
  EXPECT_EQ(rootLabels, (std::vector<std::string>{"Coin Options", "Clock Settings", "Link Settings", "Volume Control",
                                                   "Software Upgrade", "Exit to Game"}));
}

TEST_F(ServicePagesInTheShell, NetworkResetFromTheLinkPageEndsTheRunWithCodeOneAsAnUpgradeStep) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", 0x5);
  // Root: Down twice to Link Settings, Right into it; Down twice to Reset Settings, Right twice.
  keys = {consoleKey::kDown, consoleKey::kDown, consoleKey::kRight, consoleKey::kDown, consoleKey::kDown,
          consoleKey::kRight, consoleKey::kRight};
  EXPECT_EQ(run(), kExitNothingToStart);
  EXPECT_EQ(readText(kRunOnceKey, "netreset", ""), "C:\\Drivers\\lanconfig\\lanconfig.exe");
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 0), 1u);
}

TEST_F(ServicePagesInTheShell, TheLinkPageSeesTheShellsLinkView) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", 0x1);
  writeDword(kRootKey, "CabinetID", 3);
  keys = {consoleKey::kDown, consoleKey::kDown, consoleKey::kRight};
  std::function<void(scriptedWindow&)> script = system.onFrame;
  std::string countLine;
  int32_t localId = 0;
  system.onFrame = [&](scriptedWindow& w) {
    if (shell->stack() && shell->stack()->topPage()->title() == "Link Settings") {
      localId = shell->context().localCabinetId;
      countLine = shell->context().linkCabinets.size() < 2 ? "not linked" : "linked";
    }
    script(w);
  };
  run();
  EXPECT_EQ(localId, 3);
  EXPECT_EQ(countLine, "not linked") << "no network in this test";
}

TEST_F(ServicePagesInTheShell, AfterAnUpgradeTheStoredMixerLevelsAreAppliedAgain) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "UpgradeState", 1);
  writeText(kMixerKey, "Front Volume", "0.900000");
  run();
  EXPECT_EQ(card.level("Front"), 90);
  EXPECT_FALSE(card.isOpen());
}

}  // namespace
}  // namespace krv::console::testing
