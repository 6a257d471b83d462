// The game pages in whole runs of the shell, with the parts filled as opconsole fills
// them: the root page offers "Game Options" and "Statistics", a game switched off in
// Launcher Selection is no longer the cabinet's selection, and closing the console
// after an upgrade stores every game's option defaults.
#include <gtest/gtest.h>

#include <deque>

#include "common/settings.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/pages/games/game_pages.h"
#include "console/shell/tests/shell_world.h"

namespace krv::console::testing {
namespace {

class ShellGamePages : public ShellWorld {
 protected:
  void SetUp() override {
    ShellWorld::SetUp();
    // As opconsole's main fills them.
    registerGamePages(parts.pages);
    parts.writeOptionDefaults = writeOptionDefaults;
    writeDword(kRootKey, "HardwareVersion", 1);
  }

  // Taps the keys one after another, one every other frame, then ends the run.
  void script(std::deque<consoleKey> keys, std::function<void()> atStart = {}) {
    system.onFrame = [this, keys, atStart, frame = 0](scriptedWindow& w) mutable {
      if (frame++ == 0 && atStart) atStart();
      if (frame % 2) return;
      if (keys.empty()) {
        w.quit();
        return;
      }
      w.tap(keys.front());
      keys.pop_front();
    };
  }
};

TEST_F(ShellGamePages, TheRootPageOffersTheGamePagesAndTheirChangesDecideTheSelection) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  addGame("boat");
  addGame("race");
  std::vector<std::string> rootLabels, listTitles;
  script({consoleKey::kDown, consoleKey::kRight,    // Game Options
          consoleKey::kDown, consoleKey::kRight,    // Launcher Selection
          consoleKey::kDown, consoleKey::kRight,    // "Game boat": off
          consoleKey::kUp, consoleKey::kRight,      // Exit Menu: written
          consoleKey::kUp, consoleKey::kRight,      // back to the root page
          consoleKey::kUp, consoleKey::kUp, consoleKey::kRight},  // "Exit to Game"
         [&] {
           menuPage* root = shell->stack()->topPage();
           for (int i = 0; i < root->itemCount(); ++i) rootLabels.push_back(root->item(i)->label());
         });
  EXPECT_EQ(run(), kExitStartSelection);
  ASSERT_GE(rootLabels.size(), 4u);
  EXPECT_EQ(rootLabels[0], "Coin Options");
  EXPECT_EQ(rootLabels[1], "Game Options");
  EXPECT_EQ(rootLabels[2], "Statistics");
  EXPECT_EQ(rootLabels[3], "Clock Settings");
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\boat", "launchPriority", 9), 0u);
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\race", "launchPriority", 9), 1u);
  EXPECT_EQ(readText(kAppsKey, nullptr, ""), "race");
}

TEST_F(ShellGamePages, ClosingTheConsoleAfterAnUpgradeStoresTheOptionDefaults) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  writeDword(kRootKey, "UpgradeState", 1);
  addGame("race");
  const std::string laps = "Software\\Korvane\\Apps\\race\\Options\\Laps";
  writeText(laps.c_str(), nullptr, "int");
  writeDword(laps.c_str(), "default", 3);
  writeDword(laps.c_str(), "hidden", 1);
  script({});
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\race\\Options", "Laps", 0), 3u);
}

TEST_F(ShellGamePages, ClosingTheConsoleWithoutAnUpgradeStoresNoHiddenDefault) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  addGame("race");
  const std::string laps = "Software\\Korvane\\Apps\\race\\Options\\Laps";
  writeText(laps.c_str(), nullptr, "int");
  writeDword(laps.c_str(), "default", 3);
  writeDword(laps.c_str(), "hidden", 1);
  script({});
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(readSetting("Software\\Korvane\\Apps\\race\\Options", "Laps", nullptr, nullptr), kSettingsNotFound);
}

}  // namespace
}  // namespace krv::console::testing
