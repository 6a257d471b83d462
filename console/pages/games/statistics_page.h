// The audit counters for the operator: the cabinet's coin totals, and per game its
// starts and continues, average play times and whatever further audit values the game
// or the input server records under its log key. Only "Clear Statistics" changes the
// store. While the console shows only the statistics (the input server's statistics
// request), nothing can be cleared and leaving the game list closes the console.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/pages/games/game_list_page.h"
#include "console/pages/games/owned_page.h"

namespace krv::console {

struct consoleContext;

inline constexpr const char* kLogKey = "Software\\Korvane\\Log";
inline constexpr const char* kStatisticsLegend = "Game\tStarts +\tContinues\t= Total Plays";
inline constexpr const char* kStatisticsCleared = "Statistics Cleared.";
inline constexpr const char* kClearStatisticsLabel = "Clear Statistics";
inline constexpr float kSecondsToMinutes = 0.016666668f;

// "Software\Korvane\Log\" + the game's key.
std::string gameLogKey(const std::string& gameKey);

// The game's row label: its name, then tab-separated starts, continues and their sum.
std::string gameStatsLabel(const gameRecord& game);

// Average time per play in minutes, from the game's audit values; none when
// AuditContinueSamples is absent or below 1.
std::optional<double> averageTimePerPlay(const std::string& logKey);

// "Statistics": "Next Page" to the game list, then the cabinet's coin counters.
class statisticsPage : public menuPage {
 public:
  statisticsPage(menuStack* stack, consoleContext& context);
  // "Resets" is shown while extended access is on and the value exists.
  void onEnter() override;

 private:
  consoleContext& context_;
};

// "Game Statistics": one row per game that has a log key, in columns under a legend.
class GameListStatsPage : public GameListPage {
 public:
  GameListStatsPage(menuStack* stack, consoleContext& context);
  std::unique_ptr<menuItem> makeItem(gameRecord* entry) override;
};

// One game's statistics.
class gameStatsPage : public ownedPage {
 public:
  gameStatsPage(menuStack* stack, const gameRecord& game);
  const std::string& logKey() const { return logKey_; }
  // Deletes the game's log key and leaves "Exit Menu" and "Statistics Cleared.".
  void clearStatistics();

 private:
  std::string logKey_;
};

gameStatsPage* buildGameStatsPage(const gameRecord& game, menuStack* stack, const consoleContext& context);

// A game's row in the list; its counts are read again whenever it gets the focus.
class GameStatsItem : public GameMenuItem {
 public:
  GameStatsItem(gameRecord* entry, gameStatsPage* page);
  void onFocus() override;
};

// The list's "Exit Menu": back to the page below, or, when the console shows only the
// statistics, out of the console.
class GameStatsItem_exitMenu : public menuItem {
 public:
  GameStatsItem_exitMenu(std::string label, consoleContext& context);
  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

 private:
  consoleContext& context_;
};

menuPage* buildStatisticsPage(menuStack& stack, consoleContext& context);

}  // namespace krv::console
