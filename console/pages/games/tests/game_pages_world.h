// A console opening with the game pages registered, on the real store of a private
// world: games written the way installers write them, option descriptions written the
// way a game describes its settings, and helpers to walk the pages by their labels.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "console/pages/tree/tests/pages_world.h"

#include "common/testing/test_files.h"
#include "console/pages/games/game_list_page.h"
#include "console/pages/games/game_option_pages.h"
#include "console/pages/games/game_pages.h"
#include "console/pages/games/statistics_page.h"
#include "console/shell/game_catalogue.h"
#include "platform/debug_out.h"

namespace krv::console::testing {

inline std::string appKey(const std::string& key) { return std::string(kAppsKey) + "\\" + key; }

// Writes a game record as an installer does.
inline void addGame(const std::string& key, int32_t priority = 1, uint32_t installState = 0,
                    const std::string& name = "") {
  writeText(appKey(key).c_str(), "name", name.empty() ? "Name of " + key : name);
  writeDword(appKey(key).c_str(), "launchPriority", uint32_t(priority));
  writeDword(appKey(key).c_str(), "installState", installState);
}

// One value of a descriptor: a DWORD or a text.
struct descValue {
  std::string name;
  bool text;
  uint32_t dword;
  std::string str;
};
inline descValue dw(std::string name, uint32_t v) { return {std::move(name), false, v, {}}; }
inline descValue tx(std::string name, std::string v) { return {std::move(name), true, 0, std::move(v)}; }

// Writes descriptor `name` of the options key with its kind and values.
inline void describe(const std::string& optionsKey, const std::string& name, const std::string& kind,
                     const std::vector<descValue>& values = {}) {
  const std::string key = optionsKey + "\\" + name;
  writeText(key.c_str(), nullptr, kind);
  for (const descValue& v : values) {
    if (v.text) writeText(key.c_str(), v.name.c_str(), v.str);
    else writeDword(key.c_str(), v.name.c_str(), v.dword);
  }
}

inline std::vector<std::string> labelsOf(const menuPage& page) {
  std::vector<std::string> out;
  for (int i = 0; i < page.itemCount(); ++i) out.push_back(page.item(i)->label());
  return out;
}

inline bool hasSetting(const std::string& key, const char* name) {
  return readSetting(key.c_str(), name, nullptr, nullptr) == kSettingsOk;
}
inline bool hasKey(const std::string& key) { return readSetting(key.c_str(), nullptr, nullptr, nullptr) == kSettingsOk; }

class GamePagesWorld : public PagesWorld {
 public:
  // What the tables' cases reach.
  using MenuWorld::calls;
  using MenuWorld::clock;
  using MenuWorld::countStoreChanges;
  using MenuWorld::drawRecorded;
  using MenuWorld::stack;
  using MenuWorld::storeChanges;
  using MenuWorld::text;
  using MenuWorld::texts;
  using MenuWorld::world;
  using PagesWorld::context;
  using PagesWorld::enter;
  using PagesWorld::focus;
  using PagesWorld::item;
  using PagesWorld::leaveTopPage;
  using PagesWorld::press;
  using PagesWorld::rootLabels;
  using PagesWorld::top;
  using PagesWorld::tree;

  void SetUp() override {
    PagesWorld::SetUp();
    writeDword(kRootKey, "ClockOffset", 0);  // the clock page does not come up first
  }

  void buildWithGamePages() {
    registerGamePages(registry);
    build();
  }

  menuPage* topPage() const { return stack->topPage(); }

  // From the root page: opens "Game Options", then the named list.
  void openGameList(const std::string& list) {
    enter("Game Options");
    ASSERT_EQ(top(), "Game Options");
    focus(list);
    press(kSetButton);
    ASSERT_EQ(top(), list);
  }

  // From the root page: "Statistics", then "Next Page".
  void openGameStatistics() {
    enter("Statistics");
    ASSERT_EQ(top(), "Statistics");
    focus("Next Page");
    press(kSetButton);
    ASSERT_EQ(top(), "Game Statistics");
  }

  // Presses Set twice on the item with this label of the top page.
  void confirm(const std::string& label) {
    focus(label);
    press(kSetButton);
    press(kSetButton);
  }

  std::string valueOf(const std::string& label) const {
    menuItem* i = item(stack->topPage(), label);
    return i ? i->valueText() : "<no item " + label + ">";
  }

  // A game's install folder under the world's root, created.
  std::string gameFolder(const std::string& key) {
    std::string folder = world.root() + "/games/" + key;
    std::filesystem::create_directories(folder);
    return folder;
  }
};

}  // namespace krv::console::testing
