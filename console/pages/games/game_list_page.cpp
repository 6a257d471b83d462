/*
 * Lets the operator enable games, put them in launch order and open each game's own menu. On entry
 * the shared list page reads a new catalogue and asks the derived page for a row per game; a null
 * answer leaves that game out. Edits stay in the rows and reach the store when the page is left,
 * through commit or, for the order, in one batch. Rows point into the catalogue they were built
 * from, so the two are retired together on leaving and dropped on the next entry.
 */
#include "console/pages/games/game_list_page.h"

#include <algorithm>
#include <cstdio>

#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/shrink_text.h"
#include "console/menu/value_items.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/games/game_option_pages.h"

namespace krv::console {

namespace {

bool activated(const ButtonStates& b) { return b.pressed(kSetButton) || b.pressed(kDecreaseButton); }

// Columns of a statistics row: widths from x = 8, and where each field is drawn.
constexpr int kColumnWidths[] = {300, 100, 100};
// The separators fall at the running sums 308, 408 and 508, just right of the first three fields,
// which end at 300, 407 and 507.
constexpr int kColumnsLeft = 8;
struct fieldSpan {
  int left, right;  // right < 0: the screen width minus 9
  unsigned align;
};
constexpr fieldSpan kFields[] = {
    {9, 300, kTextRight}, {316, 407, kTextLeft}, {416, 507, kTextLeft}, {516, -1, kTextLeft}};
constexpr int kLegendLineY = 28;
constexpr int kLegendLineInset = 32;
constexpr int kStrikeY = 17;
// Order rows: the position ends at x = 160, or left of a label wider than 305 px.
constexpr int kPositionRight = 160;
constexpr int kWideLabel = 305;
constexpr int kWidePositionCentre = 312;

// Returns one more field than there are tabs, so an empty label gives one empty field and a
// trailing tab gives an empty last field.
std::vector<std::string> splitAtTabs(const std::string& label) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = label.find('\t', start);
    out.push_back(label.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ GameMenuItem

GameMenuItem::GameMenuItem(std::string label, gameRecord* entry, bool enabled, ownedPage* subPage, int kind)
    : menuItem(std::move(label)), entry_(entry), enabled_(enabled), subPage_(subPage), kind_(kind) {}

// Returns true when the row leaves the input alone and false once it has acted. A row with a sub
// page opens it; a row without one flips its flag, which stays in memory until the page commits it
// on leaving.
bool GameMenuItem::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent || isStatic() || !activated(buttons)) return true;
  if (ownedPage* sub = subPage_.get()) {
    if (menuStack* s = stack()) s->pushPage(sub);
  } else {
    enabled_ = !enabled_;
  }
  return false;
}

void GameMenuItem::draw(menuStyle& style, int rowTop, bool isCurrent) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  const int width = style.width();
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setTextColor(isCurrent ? kCurrentItemColor : kItemColor);
  const bool columns = kind_ == kStatistics;
  if (columns) {
    dc->setPen(Pen{kGameRowLineColor, 1});
    int x = kColumnsLeft;
    for (int w : kColumnWidths) {
      x += w;
      dc->line(Point{x, rowTop}, Point{x, rowTop + kItemRowHeight});
    }
    // A statistics row without a game is the legend, so it is underlined.
    if (!entry_)
      dc->line(Point{kLegendLineInset, rowTop + kLegendLineY}, Point{width - kLegendLineInset, rowTop + kLegendLineY});
  }
  dc->setFont(isStatic() ? &style.smallFont() : &style.titleFont());
  const int top = rowTop + (isStatic() ? 5 : 0);
  const unsigned line = kTextBottom | kTextSingleLine;
  if (columns) {
    std::vector<std::string> fields = splitAtTabs(label_);
    auto drawField = [&](const std::string& text, const fieldSpan& span) {
      Rect r{span.left, top, span.right < 0 ? width - 9 : span.right, top + kItemRowHeight};
      drawShrinkingText(*dc, text, r, span.align | line);
    };
    for (size_t i = 0; i < fields.size() && i < 3; ++i) drawField(fields[i], kFields[i]);
    // The fourth column takes the last field, not the fourth: with five fields, the one at index 3
    // is not drawn. With fewer than four the column stays blank.
    if (fields.size() >= 4) drawField(fields.back(), kFields[3]);
    return;
  }
  const Rect row{0, top, width, top + kItemRowHeight};
  drawShrinkingText(*dc, label_, row, kTextCenter | line);
  // Capped at the screen width, because a longer label is shrunk to fit. On a 640 px screen a 200
  // px label is struck through from x = 220 to 420.
  const int t = std::min(width, dc->measureText(label_, row, kTextCenter | line).width());
  if (kind_ == kSelection && entry_ && !enabled_) {
    dc->setPen(Pen{kWhite, 1});
    dc->line(Point{(width - t) / 2, rowTop + kStrikeY}, Point{(width + t) / 2, rowTop + kStrikeY});
  }
  if (kind_ == kOrder && !valueText_.empty()) {
    // The position keeps clear of a wide centred label: at 400 px it ends at 312 - 200 = 112. A
    // label over 624 px would give a negative edge, which the next line raises to 0.
    int right = t > kWideLabel ? kWidePositionCentre - t / 2 : kPositionRight;
    dc->drawText(valueText_, Rect{0, top, std::max(0, right), top + kItemRowHeight}, kTextRight | line);
  }
}

// ------------------------------------------------------------------ GameListPage

GameListPage::GameListPage(menuStack* stack, std::string title, consoleContext& context)
    : menuPage(stack, std::move(title)), context_(context) {}

GameListPage::~GameListPage() = default;

// Null means no row. onEnter hands the result straight to addItem and takes its counts from
// itemCount() afterwards, so skipped games do not upset them.
std::unique_ptr<menuItem> GameListPage::makeItem(gameRecord*) { return nullptr; }
void GameListPage::commit(int, GameMenuItem*) {}

void GameListPage::onEnter() {
  // Rows go before the catalogue their records live in, here and again for the current pair below.
  retired_.clear();
  retiredCatalogue_ = gameCatalogue();
  items_.clear();
  current_ = -1;
  firstVisible_ = 0;

  add<menuItem_exitMenu>(kExitMenuLabel);
  // A null record asks for the legend row; pages that have none return null.
  addItem(makeItem(nullptr));
  headerCount_ = itemCount();
  catalogue_ = buildCatalogue();
  // By reference, because each row keeps the record's address. The catalogue must not be changed
  // or rebuilt while these rows are in use.
  for (gameRecord& entry : catalogue_.records()) addItem(makeItem(&entry));
  gameRowCount_ = itemCount() - headerCount_;
  // Without games a legend would head an empty list, so it is removed when present and a static
  // notice takes its place. The notice counts as a header, which leaves onLeave no rows to commit.
  if (gameRowCount_ == 0) {
    if (itemCount() >= 2) items_.pop_back();  // the legend row
    auto* none = add<menuItem_string>(kNoGamesLabel, nullptr, nullptr);
    none->setStatic(true);
    headerCount_ = itemCount();
  }
  menuPage::onEnter();
}

// Commits while rows and records are still in place, then empties the page. Calling it again
// without an onEnter between finds no rows and commits nothing.
void GameListPage::onLeave() {
  for (int i = headerCount_; i < itemCount(); ++i)
    commit(i - headerCount_, dynamic_cast<GameMenuItem*>(items_[size_t(i)].get()));
  // Moved aside instead of destroyed, so a row whose own handler caused the page to close still
  // exists when that handler returns.
  for (auto& row : items_) retired_.push_back(std::move(row));
  items_.clear();
  current_ = -1;
  headerCount_ = gameRowCount_ = 0;
  retiredCatalogue_ = std::move(catalogue_);
  catalogue_ = gameCatalogue();
}

// ------------------------------------------------------------------ Launcher Selection

GameSelectionPage::GameSelectionPage(menuStack* stack, consoleContext& context)
    : GameListPage(stack, "Launcher Selection", context) {
  selectLegend_ = "Choose Game";
  setLegend_ = "Enable / Disable";
}

std::unique_ptr<menuItem> GameSelectionPage::makeItem(gameRecord* entry) {
  if (!entry || !entry->available()) return nullptr;
  return std::make_unique<GameMenuItem>(entry->name, entry, entry->launchPriority != 0, nullptr,
                                        GameMenuItem::kSelection);
}

// Writes only when the flag differs from the record. A game switched off and on again in one visit
// keeps its old priority, say 12, instead of dropping to 1.
void GameSelectionPage::commit(int, GameMenuItem* row) {
  if (!row || !row->entry()) return;
  gameRecord& entry = *row->entry();
  if (row->enabled() == entry.enabled()) return;
  setLaunchPriority(entry, row->enabled() ? 1 : 0);
}

// ------------------------------------------------------------------ Launcher Order

GameOrderPage::GameOrderPage(menuStack* stack, consoleContext& context)
    : GameListPage(stack, "Launcher Order", context) {
  selectLegend_ = "Choose Game";
  setLegend_ = "Change Order";
}

std::unique_ptr<menuItem> GameOrderPage::makeItem(gameRecord* entry) {
  if (!entry || !entry->enabled()) return nullptr;
  return std::make_unique<GameMenuItem>(entry->name, entry, true, nullptr, GameMenuItem::kOrder);
}

// Positions count from 1 after the header rows. They are plain text in the rows, so this has to
// run again after every move.
void GameOrderPage::number() {
  char text[16];
  for (int i = headerCount_; i < itemCount(); ++i) {
    std::snprintf(text, sizeof text, "%d.", i - headerCount_ + 1);
    items_[size_t(i)]->setValueText(text);
  }
}

void GameOrderPage::onEnter() {
  GameListPage::onEnter();
  number();
}

// On a game row the two change buttons move the row itself, so the row's own handler, which would
// flip its enabled flag, is not called. Header rows still get their input.
void GameOrderPage::handleInput(const ButtonStates& buttons) {
  const bool set = buttons.pressed(kSetButton);
  if (set || buttons.pressed(kDecreaseButton)) {
    const int from = current_;
    if (from < 0) return;
    if (from < headerCount_) {
      items_[size_t(from)]->handleInput(buttons, true);
      return;
    }
    if (gameRowCount_ < 2) return;
    const int first = headerCount_, last = headerCount_ + gameRowCount_ - 1;
    std::unique_ptr<menuItem> row = std::move(items_[size_t(from)]);
    items_.erase(items_.begin() + from);
    // The target is an index into the list already shortened by the erase. With one header and
    // three games (rows 1 to 3), moving row 3 down gives 4, which wraps to 1; moving row 1 up
    // gives 0, which wraps to 3, the end of the shortened list.
    int to = from + (set ? 1 : -1);
    if (to > last) to = first;
    else if (to < first) to = last;
    items_.insert(items_.begin() + to, std::move(row));
    // The focus follows the moved game, so repeated presses carry the same one further.
    current_ = to;
    number();
    return;
  }
  if (buttons.pressed(kSelectButton)) focusNext();
  else if (buttons.pressed(kPreviousButton)) focusPrevious();
}

void GameOrderPage::onLeave() {
  // The store ends as if every priority were written; unchanged ones are left alone. One
  // transaction: a crash half way would leave two games on one place.
  std::vector<launchPriorityChange> changes;
  for (int i = headerCount_; i < itemCount(); ++i) {
    auto* row = dynamic_cast<GameMenuItem*>(items_[size_t(i)].get());
    if (!row || !row->entry()) continue;
    // Priorities start at 10 in list order, so the third game gets 12. Zero stands for a disabled
    // game and cannot arise here.
    const int32_t priority = i - headerCount_ + 10;
    if (row->entry()->launchPriority != priority) changes.push_back({row->entry(), priority});
  }
  // Must come before the base onLeave, which moves away the catalogue that the collected record
  // pointers refer to.
  setLaunchPriorities(changes);
  GameListPage::onLeave();
}

// ------------------------------------------------------------------ Game Settings

GameSettingsPage::GameSettingsPage(menuStack* stack, consoleContext& context)
    : GameListPage(stack, "Game Settings", context) {
  selectLegend_ = "Choose Game Menu";
  setLegend_ = "Enter Game Menu";
}

// Offers enabled games that have an options key, or every enabled game with extended access. The
// row exists before its page because the page's callback needs the row's address.
std::unique_ptr<menuItem> GameSettingsPage::makeItem(gameRecord* entry) {
  if (!entry || !entry->enabled()) return nullptr;
  // No value is asked for; only the return code matters, as a test for the options key.
  const bool hasOptions = readSetting(optionsKeyOf(entry->key).c_str(), nullptr, nullptr, nullptr) == kSettingsOk;
  // With extended access every offered game has a page, which offers its removal.
  if (!hasOptions && !context_.extendedAccess) return nullptr;
  auto row = std::make_unique<GameMenuItem>(entry->name, entry, true, nullptr, GameMenuItem::kSettings);
  GameMenuItem* built = row.get();
  // The page belongs to the row, so the row outlives the callback.
  ownedPage* page = buildGameOptionPage(stack_, *entry, context_, [built] { built->setStatic(true); });
  if (page) row->setSubPage(page);
  else row->setStatic(true);
  return row;
}

// ------------------------------------------------------------------ Game Options

menuPage* buildGameOptionsPage(menuStack& stack, consoleContext& context) {
  // The three list pages are created once and reused. Each reads the catalogue afresh on entry, so
  // a game disabled under Launcher Selection is gone from the other two when they are next opened.
  menuPage* page = stack.create<menuPage>("Game Options");
  page->setSelectLegend("Choose Menu");
  page->setSetLegend("Enter Menu");
  page->add<menuItem_exitMenu>(kExitMenuLabel);
  page->add<menuItem_subMenu>(stack.create<GameSelectionPage>(context));
  page->add<menuItem_subMenu>(stack.create<GameOrderPage>(context));
  page->add<menuItem_subMenu>(stack.create<GameSettingsPage>(context));
  return page;
}

}  // namespace krv::console
