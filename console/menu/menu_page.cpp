/*
 * Keeps a page's items, decides which one is current and draws the part of the list that fits.
 * Each frame's buttons may first move the focus and are then offered to the items in order.
 * Scrolling is settled only while drawing, from the current index, so focus changes need not care
 * about it. Construction and destruction keep the stack's registry in step with the pages that
 * exist.
 */
#include "console/menu/menu_page.h"

#include <algorithm>

#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"

namespace krv::console {

namespace {
// Corners of the scroll arrows.
constexpr Point kUpArrow[] = {{320, 53}, {340, 63}, {300, 63}};
constexpr Point kDownArrow[] = {{320, 424}, {340, 414}, {300, 414}};

// The legends: right-aligned against x = width - 20, 60 and 40 px above the bottom.
constexpr unsigned kLegendFormat = kTextRight | kTextTop | kTextSingleLine;
Rect selectLegendRow(int width, int height) { return Rect{0, height - 60, width - 20, height - 60 + kItemRowHeight}; }
Rect setLegendRow(int width, int height) { return Rect{0, height - 40, width - 20, height - 40 + kItemRowHeight}; }
}  // namespace

menuPage::menuPage(menuStack* stack, std::string title) : title_(std::move(title)), stack_(stack) {
  if (stack_) stack_->registerPage(this);
}

menuPage::~menuPage() {
  if (stack_) stack_->unregisterPage(this);
}

menuItem* menuPage::addItem(std::unique_ptr<menuItem> item) {
  if (!item) return nullptr;
  item->setPage(this);
  items_.push_back(std::move(item));
  return items_.back().get();
}

menuItem* menuPage::item(int index) const {
  return index >= 0 && index < itemCount() ? items_[size_t(index)].get() : nullptr;
}

// Wraps by one step at either end: with 5 items, -1 selects 4 and 5 selects 0. An empty page has
// current index -1. A static item can become current here but gets no onFocus(); skipping it is
// left to moveFocus().
void menuPage::setCurrent(int index) {
  int n = itemCount();
  if (n == 0) {
    current_ = -1;
    return;
  }
  if (index < 0) index = n - 1;
  else if (index >= n) index = 0;
  current_ = index;
  menuItem* cur = items_[size_t(index)].get();
  if (!cur->isStatic()) cur->onFocus();
}

void menuPage::moveFocus(int direction) {
  // At most one round: a page of static items only must not hang the console.
  for (int tries = 0; tries < std::max(1, itemCount()); ++tries) {
    setCurrent(current_ + direction);
    menuItem* cur = currentItem();
    if (!cur || !cur->isStatic()) return;
  }
}

void menuPage::focusNext() { moveFocus(+1); }
void menuPage::focusPrevious() { moveFocus(-1); }

void menuPage::resetAllToDefaults() {
  // A sub-menu item passes the reset on to its own page, so this can nest through several pages.
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->resetToDefault();
}

void menuPage::onEnter() {
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->refresh(true);
}

void menuPage::handleInput(const ButtonStates& buttons) {
  menuItem* cur = currentItem();
  // An item that holds the focus keeps Select and Previous from moving it, but still receives the
  // buttons below.
  if (!cur || !cur->holdsFocus()) {
    if (buttons.pressed(kSelectButton)) focusNext();
    else if (buttons.pressed(kPreviousButton)) focusPrevious();
  }
  // Items that are not current are called too, which is how an armed confirm item learns that it
  // lost the focus. The current index is read after the move above, so the newly current item sees
  // this frame's buttons.
  for (int i = 0; i < itemCount(); ++i)
    if (!items_[size_t(i)]->handleInput(buttons, i == current_)) break;
}

int menuPage::legendsLeft(DrawContext& dc, const menuStyle& style) const {
  const Font* font = dc.font();
  dc.setFont(&style.smallFont());
  const int w = style.width(), h = style.height();
  const int select = dc.measureText("Select: " + selectLegend_, selectLegendRow(w, h), kLegendFormat).width();
  const int set = dc.measureText("Set: " + setLegend_, setLegendRow(w, h), kLegendFormat).width();
  // The caller's font is put back, so measuring does not disturb its drawing.
  dc.setFont(font);
  // The wider legend decides: at width 640, legends of 180 and 150 px give 640 - 20 - 180 = 440.
  return w - 20 - std::max(select, set);
}

void menuPage::draw(menuStyle& style) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  int width = style.width(), height = style.height();

  dc->setFont(&style.smallFont());
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setTextColor(kCurrentItemColor);
  dc->drawText("Select: " + selectLegend_, selectLegendRow(width, height), kLegendFormat);
  dc->setTextColor(kCurrentValueColor);
  dc->drawText("Set: " + setLegend_, setLegendRow(width, height), kLegendFormat);

  int n = itemCount();
  bool scrolls = n > kVisibleItems;
  if (scrolls && current_ >= 0) {
    // Moves the window only as far as needed to show the current item. With 15 items and the
    // window at 0, item 12 moves it to 12 - 10 = 2, so items 2 to 12 show.
    if (current_ < firstVisible_) firstVisible_ = current_;
    if (current_ > firstVisible_ + kVisibleItems - 1) firstVisible_ = current_ - (kVisibleItems - 1);
  }
  int first = scrolls ? std::max(0, firstVisible_) : 0;
  // On an empty page this is -1, so the loop below draws nothing.
  int last = std::min(first + kVisibleItems - 1, n - 1);
  if (scrolls) {
    dc->setPen(Pen{kWhite, 1});
    dc->setBrush(Brush{kDarkGrey});
    if (first > 0) dc->polygon(kUpArrow);
    if (last < n - 1) dc->polygon(kDownArrow);
  }
  for (int i = first; i <= last; ++i) items_[size_t(i)]->draw(style, kFirstRowTop + (i - first) * kItemRowHeight, i == current_);
}

}  // namespace krv::console
