#include "console/pages/tree/clock_page.h"

#include <cstdio>

#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/console_clock.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/dword_setting_item.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {

constexpr const char* kOffsetName = "ClockOffset";
constexpr int kClockFields = 3;
// Characters of the clock text that each field occupies (weekday, hour, minutes).
constexpr struct {
  size_t first, count;
} kFieldChars[kClockFields] = {{0, 3}, {4, 2}, {7, 2}};

// ClockOffset as the daily reset reads it: a DWORD taken as signed, else 0.
int32_t storedOffset() { return int32_t(readDword(kRootKey, kOffsetName, 0)); }

}  // namespace

int32_t weekOffset(int64_t offsetSeconds) {
  int64_t r = offsetSeconds % kSecondsPerWeek;
  return int32_t(r < 0 ? r + kSecondsPerWeek : r);
}

void resetHourText(std::string& text, int32_t value, void*) {
  if (value < 0 || value > 23) {
    text = "Disabled";
    return;
  }
  char buffer[16];
  int hour12 = value % 12 == 0 ? 12 : value % 12;
  std::snprintf(buffer, sizeof buffer, "%d:00 %s", hour12, value < 12 ? "AM" : "PM");
  text = buffer;
}

clockPage::clockPage(menuStack* stack, consoleContext& context)
    : menuPage(stack, "Clock Settings"), context_(context), clockOffset_(storedOffset()) {
  static constexpr struct {
    const char* label;
    int32_t step;
  } kFields[kClockFields] = {{"Day", 86400}, {"Hour", 3600}, {"Minute", 60}};
  for (const auto& field : kFields) {
    // Unlimited (minimum = maximum): the offset steps freely and is reduced on leaving.
    auto* item = add<menuItem_dwordSetting>(field.label, nullptr, kOffsetName, 0, 0, field.step, 0);
    item->setChangeCallback(storeOffset, this);
    // Each field starts from what the previous field stored.
    item->setFocusCallback(reloadItem, item);
  }
  if (context_.extendedAccess) {
    auto* reset = add<menuItem_dwordSetting>("Daily Maintenance", nullptr, "ResetHour", -1, 23, 1, 4);
    reset->setFormatCallback(resetHourText, nullptr);
    reset->setOutOfRangeValue(-1);  // the input server never resets at such an hour
  }
  add<menuItem_exitMenu>("Exit Menu");
}

void clockPage::storeOffset(int32_t value, void* page) { static_cast<clockPage*>(page)->clockOffset_ = value; }

void clockPage::reloadItem(int32_t, void* item) { static_cast<menuItem_integer*>(item)->refresh(true); }

void clockPage::onEnter() {
  shown_ = false;
  clockOffset_ = storedOffset();
  menuPage::onEnter();
}

void clockPage::handleInput(const ButtonStates& buttons) {
  shown_ = true;
  menuPage::handleInput(buttons);
}

void clockPage::onLeave() {
  if (!shown_) return;
  const int32_t offset = weekOffset(storedOffset());
  int rc = storeDwordSetting(kRootKey, kOffsetName, uint32_t(offset));
  if (rc != kSettingsOk) platform::debugOut("clock: cannot store ClockOffset (error %d)", rc);
  clockOffset_ = offset;
  context_.clockOffset = offset;
  if (stack_) stack_->setClockOffset(offset);
}

int clockPage::editedField() const { return current_ >= 0 && current_ < kClockFields ? current_ : -1; }

std::string clockPage::clockText() const {
  const platform::Clock& clock = stack_ ? stack_->clock() : platform::systemClock();
  // Whole weeks change neither weekday nor time; dropping them keeps any stored
  // offset, however large, inside the clock's range.
  return consoleClockText(clock, clock.secondsSince1970(), weekOffset(clockOffset_));
}

void clockPage::draw(menuStyle& style) {
  shown_ = true;
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  const int width = style.width(), height = style.height(), middle = width / 2;
  const int field = editedField();

  // The clock row stands for the three clock fields together.
  dc->setFont(&style.titleFont());
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  const Rect row{0, kClockRowTop, width, kClockRowTop + kItemRowHeight};
  const unsigned top = kTextTop | kTextSingleLine;
  dc->setTextColor(field >= 0 ? kCurrentItemColor : kItemColor);
  dc->drawText(":", row, kTextCenter | top);
  dc->drawText(kClockLabel, Rect{0, row.top, middle - 16, row.bottom}, kTextRight | top);
  const std::string text = clockText();
  const Rect value{middle + 16, row.top, width, row.bottom};
  dc->setTextColor(kItemColor);
  dc->drawText(text, value, kTextLeft | top);
  if (field >= 0 && kFieldChars[field].first + kFieldChars[field].count <= text.size()) {
    // The edited field again in the value colour, exactly over its place in the text.
    const std::string before = text.substr(0, kFieldChars[field].first);
    const int x = value.left + (before.empty() ? 0 : dc->measureText(before, value, kTextLeft | top).width());
    dc->setBackgroundMode(BackgroundMode::kTransparent);
    dc->setTextColor(kCurrentValueColor);
    dc->drawText(text.substr(kFieldChars[field].first, kFieldChars[field].count), Rect{x, row.top, width, row.bottom},
                 kTextLeft | top);
  }

  dc->setFont(&style.smallFont());
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  const unsigned legend = kTextRight | kTextTop | kTextSingleLine;
  dc->setTextColor(kCurrentItemColor);
  dc->drawText("Select: " + selectLegend_, Rect{0, height - 60, width - 20, height - 60 + kItemRowHeight}, legend);
  dc->setTextColor(kCurrentValueColor);
  dc->drawText("Set: " + setLegend_, Rect{0, height - 40, width - 20, height - 40 + kItemRowHeight}, legend);

  for (int i = kClockFields; i < itemCount(); ++i)
    items_[size_t(i)]->draw(style, kClockRowsTop + (i - kClockFields) * kItemRowHeight, i == current_);
}

}  // namespace krv::console
