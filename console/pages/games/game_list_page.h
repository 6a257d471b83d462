// The lists with one row per game: which games the cabinet offers (Launcher
// Selection), in which order the launcher lists them (Launcher Order), each game's
// own settings (Game Settings), and the statistics list built on the same base. Every
// list is rebuilt from the game catalogue when it is entered and writes back what
// changed when it is left.
#pragma once

#include <memory>
#include <string>

#include "console/menu/menu_page.h"
#include "console/pages/games/owned_page.h"
#include "console/shell/game_catalogue.h"

namespace krv::console {

struct consoleContext;

inline constexpr const char* kNoGamesLabel = "No games to display";
inline constexpr Rgb kGameRowLineColor = kWhite;

// One row of a game list.
class GameMenuItem : public menuItem {
 public:
  enum Kind { kSelection = 0, kOrder = 1, kSettings = 2, kStatistics = 4 };

  // entry null = a legend row. The row owns `subPage` (may be null).
  GameMenuItem(std::string label, gameRecord* entry, bool enabled, ownedPage* subPage, int kind);

  void refresh(bool) override {}
  // When current: Set or decrease opens the row's page, or toggles the enabled flag.
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  void draw(menuStyle& style, int rowTop, bool isCurrent) override;

  gameRecord* entry() const { return entry_; }
  bool enabled() const { return enabled_; }
  ownedPage* subPage() const { return subPage_.get(); }
  void setSubPage(ownedPage* page) { subPage_.reset(page); }
  int kind() const { return kind_; }

 protected:
  gameRecord* entry_;
  bool enabled_;
  pageHolder subPage_;
  int kind_;
};

class GameListPage : public menuPage {
 public:
  GameListPage(menuStack* stack, std::string title, consoleContext& context);
  ~GameListPage() override;

  // Rebuilds the rows: "Exit Menu", the header row, one row per game the list shows,
  // or "No games to display".
  void onEnter() override;
  // Commits every game row, then deletes the rows and the catalogue.
  void onLeave() override;

  // A row for the game (entry) or the header (null); null for none.
  virtual std::unique_ptr<menuItem> makeItem(gameRecord* entry);
  // Writes back what the row changed. Base: nothing.
  virtual void commit(int position, GameMenuItem* row);

  int headerCount() const { return headerCount_; }
  int gameRowCount() const { return gameRowCount_; }
  const gameCatalogue& catalogue() const { return catalogue_; }

 protected:
  consoleContext& context_;
  gameCatalogue catalogue_;
  int headerCount_ = 0;
  int gameRowCount_ = 0;

 private:
  // Rows and catalogue of the last visit: the row whose press left the list may still
  // be running when onLeave deletes the rows, so they are destroyed at the next visit.
  std::vector<std::unique_ptr<menuItem>> retired_;
  gameCatalogue retiredCatalogue_;
};

// Launcher Selection: every installed game, struck through when it is not offered.
class GameSelectionPage : public GameListPage {
 public:
  GameSelectionPage(menuStack* stack, consoleContext& context);
  std::unique_ptr<menuItem> makeItem(gameRecord* entry) override;
  // A changed flag stores launchPriority 1 (offered) or 0.
  void commit(int position, GameMenuItem* row) override;
};

// Launcher Order: the offered games, numbered; Set moves the current game down,
// decrease up, both wrapping around the ends.
class GameOrderPage : public GameListPage {
 public:
  GameOrderPage(menuStack* stack, consoleContext& context);
  void onEnter() override;
  void handleInput(const ButtonStates& buttons) override;
  std::unique_ptr<menuItem> makeItem(gameRecord* entry) override;
  // Stores launchPriority 10, 11, 12, ... in the order shown (only where it changed), all
  // in one transaction, then leaves as every list does.
  void onLeave() override;

 private:
  void number();
};

// Game Settings: the offered games that describe settings of their own, each opening
// its option page.
class GameSettingsPage : public GameListPage {
 public:
  GameSettingsPage(menuStack* stack, consoleContext& context);
  std::unique_ptr<menuItem> makeItem(gameRecord* entry) override;
};

// "Game Options": Launcher Selection, Launcher Order and Game Settings.
menuPage* buildGameOptionsPage(menuStack& stack, consoleContext& context);

}  // namespace krv::console
