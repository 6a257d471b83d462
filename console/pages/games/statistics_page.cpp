/*
 * Turns the counters under the log key into console pages. The cabinet page comes first, and its
 * "Next Page" row opens the game list; there makeItem supplies the legend and the game rows, and
 * builds each game's own page together with its row. Which rows a game's page has is settled when
 * it is built, whereas a list row reads its counts again on focus and so follows a clear made on
 * the page below it. The shared context decides whether the extra rows and the clear action are
 * offered, and how far leaving the list goes.
 */
#include "console/pages/games/statistics_page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/value_items.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/games/game_option_pages.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {

bool activated(const ButtonStates& b) { return b.pressed(kSetButton) || b.pressed(kDecreaseButton); }

// Looks at the returned status alone and takes nothing of the value.
bool hasValue(const std::string& key, const char* name) {
  return readSetting(key.c_str(), name, nullptr, nullptr) == kSettingsOk;
}

// An audit value kept as text read with "%f" (a DWORD counts as its number); none when
// absent or not a number.
std::optional<double> auditNumber(const std::string& key, const char* name) {
  SettingValue v;
  if (readSettingValue(key.c_str(), name, v) != kSettingsOk) return std::nullopt;
  // The DWORD is taken as signed, so 0xFFFFFFFF counts as -1 and not as 4294967295.
  if (v.type == kSettingDword) return double(int32_t(v.dword));
  float f = 0.0f;
  // sscanf stops at the first character that does not fit, so "2.5 min" gives 2.5. It also accepts
  // "nan" and "inf", which isfinite turns away.
  if (std::sscanf(v.text.c_str(), "%f", &f) != 1 || !std::isfinite(f)) return std::nullopt;
  return f;
}

// The cabinet's coin counters, in the order shown.
struct coinRow {
  const char* label;
  const char* value;
};
// onEnter derives the number of fixed rows from the size of this table, so a counter added here
// needs no second change there.
constexpr coinRow kCoinRows[] = {
    {"Coin-mech 1", "numCoin1"},
    {"Coin-mech 2", "numCoin2"},
    {"Total Coins", "totalCoins"},
    {"Service Credits", "serviceCoins"},
};
constexpr const char* kResetsLabel = "Resets";
constexpr const char* kResetsValue = "Resets";

// The row is made static, which turns an editable integer item into a display the focus skips.
menuItem* addCounterRow(menuPage& page, const char* label, const std::string& key, const char* value) {
  menuItem* row = page.add<menuItem_integer>(label, key.c_str(), value, 0, 20, 1, 0);
  row->setStatic(true);
  return row;
}

}  // namespace

std::string gameLogKey(const std::string& gameKey) { return std::string(kLogKey) + "\\" + gameKey; }

std::string gameStatsLabel(const gameRecord& game) {
  const std::string key = gameLogKey(game.key);
  const uint32_t games = readDword(key.c_str(), "Games", 0), continues = readDword(key.c_str(), "Continues", 0);
  // At most 34 characters are needed: three tabs, two counts and a sum of up to ten digits each,
  // and the terminator. With 12 starts and 3 continues the text is tab 12, tab 3, tab 15.
  char counts[64];
  // Counts never go negative; the sum is taken wide so it never wraps.
  std::snprintf(counts, sizeof counts, "\t%u\t%u\t%llu", games, continues,
                static_cast<unsigned long long>(games) + continues);
  return game.name + counts;
}

std::optional<double> averageTimePerPlay(const std::string& logKey) {
  std::optional<double> n = auditNumber(logKey, "AuditContinueSamples");
  // From here on n is at least 1, and c is raised to at least 1 below, so the division cannot meet
  // zero.
  if (!n || !(*n >= 1.0)) return std::nullopt;
  // A missing value does not cancel the result: without AuditSamples the average comes out as 0,
  // not as none.
  const double s = auditNumber(logKey, "AuditSamples").value_or(0.0);
  const double g = auditNumber(logKey, "AuditAverageGame").value_or(0.0);
  const double f = auditNumber(logKey, "AuditAverageFirstCredit").value_or(0.0);
  double c = auditNumber(logKey, "AuditAverageContinues").value_or(1.0);
  if (c < 1.0) c = 1.0;
  // With g = 300, f = 60, s = 20, c = 2 and n = 10 this is 240 * 20 / 20 = 240, shown as 4.0
  // minutes.
  return ((g - f) * s) / (c * *n) * double(kSecondsToMinutes);
}

// ------------------------------------------------------------------ Statistics

statisticsPage::statisticsPage(menuStack* stack, consoleContext& context)
    : menuPage(stack, "Statistics"), context_(context) {
  // Without a stack no list page can be created, and the row gets a null target.
  add<menuItem_nextMenu>("Next Page", stack ? stack->create<GameListStatsPage>(context) : nullptr);
  for (const coinRow& row : kCoinRows) addCounterRow(*this, row.label, kLogKey, row.value);
}

// The five rows of the constructor stay. A row beyond them is left from an earlier visit and is
// popped before the condition is tested again, so repeated visits never pile up copies.
void statisticsPage::onEnter() {
  // The flag can change while the console is open (TEST with both volume buttons).
  const int counters = 1 + int(std::size(kCoinRows));
  while (itemCount() > counters) items_.pop_back();
  if (context_.extendedAccess && hasValue(kLogKey, kResetsValue)) addCounterRow(*this, kResetsLabel, kLogKey, kResetsValue);
  // The popped row may have been the current one; the index is pulled back into range before the
  // base class uses the page.
  if (current_ >= itemCount()) current_ = itemCount() - 1;
  menuPage::onEnter();
}

// ------------------------------------------------------------------ Game Statistics

GameListStatsPage::GameListStatsPage(menuStack* stack, consoleContext& context)
    : GameListPage(stack, "Game Statistics", context) {
  selectLegend_ = "Choose Game Menu";
  setLegend_ = "Enter Game Menu";
}

// A null entry asks for the legend row above the games; a null result means that the game gets no
// row.
std::unique_ptr<menuItem> GameListStatsPage::makeItem(gameRecord* entry) {
  if (!entry) {
    // A single item here is the list's exit row. It is replaced by one that knows the context and
    // can close the whole console.
    if (itemCount() == 1) {
      items_.clear();
      add<GameStatsItem_exitMenu>(kExitMenuLabel, context_);
    }
    auto legend = std::make_unique<GameMenuItem>(kStatisticsLegend, nullptr, true, nullptr, GameMenuItem::kStatistics);
    legend->setStatic(true);
    return legend;
  }
  // Tested before the page is built, so a game without a log key costs no page.
  if (readSetting(gameLogKey(entry->key).c_str(), nullptr, nullptr, nullptr) != kSettingsOk) return nullptr;
  return std::make_unique<GameStatsItem>(entry, buildGameStatsPage(*entry, stack_, context_));
}

// ------------------------------------------------------------------ one game

gameStatsPage::gameStatsPage(menuStack* stack, const gameRecord& game)
    : ownedPage(stack, game.name), logKey_(gameLogKey(game.key)) {}

void gameStatsPage::clearStatistics() {
  // A key that is already absent counts as done and is not logged.
  if (int rc = deleteSettingsTree(logKey_.c_str()); rc != kSettingsOk && rc != kSettingsNotFound)
    platform::debugOut("Statistics: cannot clear \"%s\" (store error %d)", logKey_.c_str(), rc);
  // Row 0 is "Exit Menu". The rows behind it include the confirm item whose action is running
  // right now, so they are retired and not destroyed.
  retireItemsFrom(1);
  add<menuItem_string>(kStatisticsCleared, nullptr, nullptr)->setStatic(true);
  setCurrent(0);
  if (currentItem() && currentItem()->isStatic()) focusNext();
}

// The page returned has no holder yet; the caller must hand it to one, as makeItem does by passing
// it to the game's row.
gameStatsPage* buildGameStatsPage(const gameRecord& game, menuStack* stack, const consoleContext& context) {
  auto* page = new gameStatsPage(stack, game);
  const std::string& log = page->logKey();
  page->add<menuItem_exitMenu>(kExitMenuLabel);

  const std::optional<double> perPlay = averageTimePerPlay(log);
  if (perPlay) {
    char text[64];
    std::snprintf(text, sizeof text, "%0.1f minutes", *perPlay);
    auto* row = page->add<menuItem_string>("Average Time per Play", nullptr, nullptr);
    row->setValueText(text);
    row->setStatic(true);
  }
  if (hasValue(log, "AuditAverageGame")) {
    // The stored average carries the "per Play" label only when no computed average already uses
    // it. The scale turns a stored 90 into "1.5 minutes".
    auto* row = page->add<menuItem_float>(perPlay ? "Average Time per Player" : "Average Time per Play", log.c_str(),
                                          "AuditAverageGame", 0.0f, 1.0f, 0.1f, 0.0f);
    row->setFormat("%0.1f minutes");
    row->setScale(kSecondsToMinutes);
    row->setStatic(true);
  }
  if (context.extendedAccess && hasValue(log, "AuditAverageSelect")) {
    auto* row = page->add<menuItem_float>("Average Selection Time", log.c_str(), "AuditAverageSelect", 0.0f, 1.0f, 0.1f,
                                          0.0f);
    row->setFormat("%1.0f seconds");
    row->setStatic(true);
  }
  const std::string audits = log + "\\Audits";
  std::vector<SettingValue> values;
  enumValues(audits.c_str(), values);
  for (const SettingValue& v : values) {
    // The key's unnamed value has no name to serve as a label.
    if (v.name.empty()) continue;
    if (v.name.size() > kEnumeratedNameMax) {
      platform::debugOut("Statistics: \"%s\": value name \"%.40s...\" is longer than %zu characters; left out",
                         audits.c_str(), v.name.c_str(), kEnumeratedNameMax);
      continue;
    }
    addPlainValueItem(audits, v.name, *page);
  }
  if (context.extendedAccess && hasValue(log, kResetsValue)) addCounterRow(*page, kResetsLabel, log, kResetsValue);
  // The action keeps a plain pointer to the page, which holds because the item belongs to that
  // same page, even after being retired.
  if (!context.statisticsView)
    page->add<menuItem_confirm>(kClearStatisticsLabel, [page](void*) { page->clearStatistics(); }, nullptr);
  return page;
}

GameStatsItem::GameStatsItem(gameRecord* entry, gameStatsPage* page)
    : GameMenuItem(entry ? gameStatsLabel(*entry) : std::string(), entry, true, page, kStatistics) {}

// Reads through the record pointer, so the record must outlive the row. After a clear the absent
// counts read as 0.
void GameStatsItem::onFocus() {
  if (entry_) label_ = gameStatsLabel(*entry_);
}

GameStatsItem_exitMenu::GameStatsItem_exitMenu(std::string label, consoleContext& context)
    : menuItem(std::move(label)), context_(context) {}

// Returns false only after pages were popped; in the other cases nothing happens and the result is
// true.
bool GameStatsItem_exitMenu::handleInput(const ButtonStates& buttons, bool isCurrent) {
  menuStack* s = stack();
  if (!isCurrent || !activated(buttons) || !s) return true;
  if (context_.consoleRequested) {
    s->popPage();
  } else {
    // The console shows only the statistics: leave it. popPage on the root page sets
    // the result, so this ends.
    while (s->result() != kConsoleLeave) s->popPage();
  }
  return false;
}

menuPage* buildStatisticsPage(menuStack& stack, consoleContext& context) {
  return stack.create<statisticsPage>(context);
}

}  // namespace krv::console
