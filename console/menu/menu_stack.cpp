/*
 * Holds the pages of the console in two lists: the registry, which owns every page built with this
 * stack, and the shown pages, whose last entry is on top. Popping therefore only hides a page, and
 * it can be pushed again later. Each update clears the display and draws the top page, its title,
 * the status and clock lines on the root page, and a border that tells the depth.
 */
#include "console/menu/menu_stack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/settings.h"
#include "console/menu/console_clock.h"
#include "console/menu/menu_page.h"
#include "console/menu/shrink_text.h"

namespace krv::console {

namespace {
constexpr Point kBitmapCorner{20, 400};
constexpr int kTitleTop = 20;
constexpr int kStatusTop = 424;
constexpr int kClockTop = 442;
constexpr int kStatusCentre = 320;
// Space kept between the status and clock lines and the legends beside them, and from
// the left edge of the screen.
constexpr int kLegendGap = 12;
constexpr int kLeftMargin = 8;

// A status or clock line: centred on x = 320 when it ends at least kLegendGap before
// the legends; else moved left until it does; a line too long even for the whole room
// left of the legends is narrowed into it.
void drawBesideLegends(DrawContext& dc, const std::string& text, int top, int limit) {
  if (text.empty()) return;
  const unsigned format = kTextLeft | kTextTop | kTextSingleLine;
  const Rect natural = dc.measureText(text, Rect{0, top, dc.width(), dc.height()}, format);
  const int w = natural.width(), h = natural.height();
  // With a limit of 300, a 200 px text would start at 220 and end at 420, so it moves to 100. A
  // 320 px text would need to start at -20 and is shrunk into 8 to 300 instead.
  int left = kStatusCentre - w / 2;
  if (left + w > limit) left = limit - w;
  if (left >= kLeftMargin) {
    dc.drawText(text, Rect{left, top, left + w, top + h}, format | kTextNoClip);
    return;
  }
  drawShrinkingText(dc, text, Rect{kLeftMargin, top, std::max(kLeftMargin + 1, limit), top + h}, format);
}
}  // namespace

menuStack::menuStack(menuStyle& style, platform::Clock& clock) : style_(style), clock_(clock) {
  SettingValue offset;
  if (readSettingValue(kRootKey, "ClockOffset", offset) == kSettingsOk && offset.type == kSettingDword)
    clockOffset_ = int32_t(offset.dword);
}

// Only the page on top gets onLeave(). Registered pages are deleted here, so they must have been
// created with new and must not be deleted again by their builder.
menuStack::~menuStack() {
  if (!pages_.empty()) pages_.back()->onLeave();
  pages_.clear();
  while (!registry_.empty()) {
    menuPage* page = registry_.back();
    delete page;  // its destructor unregisters it
    // Makes sure the loop advances even if the page's destructor did not take it off the registry.
    if (!registry_.empty() && registry_.back() == page) registry_.pop_back();
  }
}

void menuStack::registerPage(menuPage* page) {
  if (page && std::find(registry_.begin(), registry_.end(), page) == registry_.end()) registry_.push_back(page);
}

void menuStack::unregisterPage(menuPage* page) {
  std::erase(registry_, page);
  std::erase(pages_, page);  // a page destroyed while shown is no longer shown
}

void menuStack::pushPage(menuPage* page) {
  if (!page) return;
  pages_.push_back(page);
  // Items load their values before the first one gets onFocus(), so a focus handler works with
  // fresh values.
  page->onEnter();
  page->setCurrent(0);
  // Row 0 may be a static heading; the focus then goes on to the first item that can take it.
  if (page->currentItem() && page->currentItem()->isStatic()) page->focusNext();
}

void menuStack::popPage() {
  // The last page is never removed: leaving it only records the result, and the page stays on top.
  if (pages_.size() < 2) {
    result_ = kConsoleLeave;
    return;
  }
  pages_.back()->onLeave();
  pages_.pop_back();
  // The page uncovered keeps its current item and is not entered again, so its values are not
  // reloaded; only onFocus() is called.
  menuItem* current = pages_.back()->currentItem();
  if (current && !current->isStatic()) current->onFocus();
}

// Hardware 3 with sub-version 2 and software 1.25 give "HW:C2 SW:1.25". A sub-version without a
// hardware version is not shown. The letter counts from 1 = A, so a hardware version passed in
// must be at least 1.
std::string formatStatusLine(std::optional<float> softwareVersion, std::optional<uint32_t> hardwareVersion,
                             std::optional<uint32_t> hardwareSubVersion, bool developer) {
  std::string line;
  char part[64];
  if (hardwareVersion) {
    uint32_t hw = *hardwareVersion;
    // Versions past 'Z' are shown as numbers rather than as odd characters.
    if (hw <= 26) std::snprintf(part, sizeof part, "HW:%c", char('A' + hw - 1));
    else std::snprintf(part, sizeof part, "HW:%u", hw);
    line += part;
    if (hardwareSubVersion) {
      std::snprintf(part, sizeof part, "%u ", *hardwareSubVersion);
      line += part;
    } else {
      line += ' ';
    }
  }
  if (softwareVersion) {
    // Rounding to hundredths first hides float noise: 1.1 counts as 110 and prints as "1.1", while
    // 1.25 counts as 125 and needs two decimals.
    long hundredths = std::lround(double(*softwareVersion) * 100.0);
    std::snprintf(part, sizeof part, hundredths % 10 != 0 ? "SW:%.2f" : "SW:%.1f", double(*softwareVersion));
    line += part;
  }
  if (developer) line += " DEBUG";
  return line;
}

std::string menuStack::statusLine() {
  if (!versionsRead_) {
    // Set before reading, so missing settings are not looked up again each frame; later changes to
    // them do not show in this stack.
    versionsRead_ = true;
    SettingValue v;
    if (readSettingValue(kRootKey, "version", v) == kSettingsOk) {
      char* end = nullptr;
      float f = v.type == kSettingText ? std::strtof(v.text.c_str(), &end) : float(v.dword);
      // Text that does not start with a number parses as 0 and is dropped here.
      if (std::isfinite(f) && f > 0) softwareVersion_ = f;
    }
    // The signed comparison rejects 0 as well as values from 0x80000000 up.
    if (readSettingValue(kRootKey, "HardwareVersion", v) == kSettingsOk && v.type == kSettingDword && int32_t(v.dword) >= 1)
      hardwareVersion_ = v.dword;
    if (readSettingValue(kRootKey, "HardwareSubVersion", v) == kSettingsOk && v.type == kSettingDword && int32_t(v.dword) >= 1)
      hardwareSubVersion_ = v.dword;
  }
  return formatStatusLine(softwareVersion_, hardwareVersion_, hardwareSubVersion_, developer_);
}

std::string menuStack::clockLine() const {
  return consoleClockText(clock_, clock_.secondsSince1970(), clockOffset_);
}

void menuStack::update() {
  Display* display = style_.display();
  if (!display) return;
  display->clear(kBlack);
  DrawContext* dc = nullptr;
  if (!display->beginDraw(dc)) return;  // surface lost: this frame shows nothing
  drawFrame(*dc);
  display->endDraw(dc);
}

void menuStack::drawFrame(DrawContext& dc) {
  menuPage* top = topPage();
  const Bitmap* bitmap = style_.controllerBitmap();
  if (bitmap && top && top->showBitmap()) dc.blit(*bitmap, kBitmapCorner.x, kBitmapCorner.y);
  if (top) top->draw(style_);

  int width = style_.width(), height = style_.height();
  // The page's draw leaves its own font, colour and background mode behind, so they are set again
  // for the title.
  dc.setFont(&style_.titleFont());
  dc.setTextColor(kTitleColor);
  dc.setBackgroundMode(BackgroundMode::kTransparent);
  if (top) dc.drawText(top->title(), Rect{0, kTitleTop, width, height}, kTextCenter | kTextTop | kTextSingleLine);

  // Only the root page shows these lines; deeper pages have that space to themselves.
  if (depth() < 2) {
    const int limit = (top ? top->legendsLeft(dc, style_) : width) - kLegendGap;
    dc.setFont(&style_.statusFont());
    dc.setTextColor(kStatusColor);
    drawBesideLegends(dc, statusLine(), kStatusTop, limit);
    drawBesideLegends(dc, clockLine(), kClockTop, limit);
  }

  dc.setPen(Pen{kWhite, 1});
  dc.setBrush(Brush{kWhite, true});
  // Each open page adds a rectangle starting 2 px further in: at depth 3 the top left corners are
  // at 0, 2 and 4, and the bottom right corner is the same for all.
  for (int i = 1; i <= depth(); ++i) dc.rectangle(Rect{2 * i - 2, 2 * i - 2, width, height});
}

}  // namespace krv::console
