/*
 * Builds the list of startable games, steps through it from panel readings and draws either the
 * list or the attract loop. Each frame, update() turns a reading into a step, a start or a mode
 * change and keeps the reading, which draw() then uses for the credit line. Both must get times
 * from the same millisecond clock, because repeat, idle and attract timing are differences between
 * stored and current times.
 */
#include "cabinet/frontend/selection_screen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/settings.h"
#include "console/menu/menu_style.h"
#include "console/shell/game_catalogue.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace krv::frontend {
namespace fs = std::filesystem;
using namespace console;

namespace {

// The console's colours (the upgrade and link pages): chosen green, others grey, legends cyan.
constexpr Rgb kChosen = rgb(63, 255, 63);
constexpr Rgb kOther = rgb(127, 127, 127);
constexpr Rgb kLegend = rgb(0, 223, 223);
constexpr Rgb kCredits = rgb(192, 192, 192);
// Four rows of 30 from 300 end at 420, which leaves the credit line at 440 free.
constexpr int kListTop = 300;
constexpr int kRowHeight = 30;
constexpr int kVisibleRows = 4;

// A bare file name is looked for in the game's own folder when that is known; a name with a slash
// or backslash, or a game without a folder, goes through mapPath() against the root.
std::string picturePath(const gameRecord& r, const std::string& root, const std::string& folder) {
  if (r.launchBitmap.empty()) return {};
  const bool hasFolder = r.launchBitmap.find_first_of("/\\") != std::string::npos;
  if (!hasFolder && !folder.empty()) return folder + "/" + r.launchBitmap;
  return platform::mapPath(r.launchBitmap, root);
}

}  // namespace

std::vector<selectionEntry> loadEnabledGames(const std::string& root) {
  std::vector<selectionEntry> out;
  const gameCatalogue catalogue = buildCatalogue();
  for (const gameRecord& r : catalogue.records()) {
    if (!r.enabled()) continue;
    selectionEntry e;
    e.key = r.key;
    e.name = r.name;
    // launchGame wins; cmdline from the game's settings key is read only when it is empty.
    e.command = r.launchGame.empty() ? readText(r.settingsKey.c_str(), "cmdline", "") : r.launchGame;
    if (e.command.empty()) {
      platform::debugOut("krvselect: \"%s\" has no launchGame or cmdline; not offered", r.key.c_str());
      continue;
    }
    if (!r.path.empty()) {
      std::error_code ec;
      std::string folder = platform::mapPath(r.path, root);
      // Left empty when the mapped path is not a directory; runGame() then tries the program's
      // folder.
      if (fs::is_directory(folder, ec)) e.folder = folder;
    }
    if (std::string picture = picturePath(r, root, e.folder); !picture.empty()) e.picture = Bitmap::loadBmp(picture);
    out.push_back(std::move(e));
  }
  return out;
}

selectionScreen::selectionScreen(std::vector<selectionEntry> entries, uint32_t nowMs)
    : entries_(std::move(entries)), lastActivity_(nowMs), title_(kTitleFontSpec), small_(kSmallFontSpec) {}

// Folds two axes into one list step: right and down give 1, left and up give -1. A pov other than
// 0xFFFFFFFF overrides the stick; it is in hundredths of a degree, so 9000 becomes 90 and gives 1,
// while 31500 becomes 315 and gives -1. On the stick, left or up is tested first and wins a mixed
// diagonal.
int selectionScreen::direction(const panelReading& in) const {
  if (in.pov != 0xFFFFFFFF) {
    const uint32_t deg = (in.pov / 100) % 360;
    if (deg >= 45 && deg < 135) return 1;    // right
    if (deg >= 135 && deg < 225) return 1;   // down
    if (deg >= 225 && deg < 315) return -1;  // left
    return -1;                               // up
  }
  if (in.x < 128 - kStickThreshold || in.y < 128 - kStickThreshold) return -1;
  if (in.x > 128 + kStickThreshold || in.y > 128 + kStickThreshold) return 1;
  return 0;
}

// Returns the index of the game to start, or -1 to go on. The trigger and credit history is
// updated before any early return, so a trigger still held after waking the screen does not count
// as a new press.
int selectionScreen::update(const panelReading& in, uint32_t nowMs) {
  last_ = in;
  const int dir = direction(in);
  const bool triggerPressed = in.trigger && !triggerHeld_;
  triggerHeld_ = in.trigger;
  // A negative lastCredits_ gives nothing to compare with, so that reading cannot count as a coin.
  const bool coin = lastCredits_ >= 0 && in.credits > lastCredits_;
  lastCredits_ = in.credits;
  if (entries_.empty()) return -1;

  const bool active = triggerPressed || coin || (dir != 0 && dir != heldDirection_);
  if (attract_) {
    if (!active) return -1;
    // The first touch only wakes the screen.
    attract_ = false;
    lastActivity_ = nowMs;
    // Remembering the direction keeps the push that woke the screen from also moving the list on
    // the next frame; it moves only once the repeat delay has passed.
    heldDirection_ = dir;
    nextRepeat_ = nowMs + kRepeatDelayMs;
    return -1;
  }
  int step = 0;
  if (dir != heldDirection_) {
    step = dir;
    nextRepeat_ = nowMs + kRepeatDelayMs;
  } else if (dir != 0 && int32_t(nowMs - nextRepeat_) >= 0) {
    // The signed difference keeps working when the millisecond counter wraps: with nextRepeat_ at
    // 5 and nowMs at 0xFFFFFFFE it is -7, so the repeat still waits.
    step = dir;
    nextRepeat_ = nowMs + kRepeatMs;
  }
  heldDirection_ = dir;
  if (step != 0 || active) lastActivity_ = nowMs;
  if (step != 0) {
    const int n = int(entries_.size());
    // Adding n before the second remainder keeps the index from going negative: from 0 with step
    // -1 and three games, -1 + 3 gives 2, the last one.
    chosen_ = ((chosen_ + step) % n + n) % n;
  }
  // Tested after the step, so a push and a press in the same frame start the newly chosen game.
  if (triggerPressed) return chosen_;
  if (nowMs - lastActivity_ >= kAttractAfterMs) {
    attract_ = true;
    attractStart_ = nowMs;
  }
  return -1;
}

void selectionScreen::drawPicture(DrawContext& dc, const selectionEntry& e, const Rect& box) const {
  if (e.picture && e.picture->width() > 0 && e.picture->height() > 0) {
    // Scaled to fit the box, keeping its shape.
    const double scale = std::min(double(box.width()) / e.picture->width(), double(box.height()) / e.picture->height());
    // The smaller ratio wins, so neither side overflows: a 640 x 320 picture in a 320 x 220 box is
    // scaled by 0.5 to 320 x 160 and centred with 30 above and below.
    const int w = int(e.picture->width() * scale), h = int(e.picture->height() * scale);
    const int left = box.left + (box.width() - w) / 2, top = box.top + (box.height() - h) / 2;
    dc.blitScaled(*e.picture, Rect{left, top, left + w, top + h});
    return;
  }
  // Without a usable picture, a framed box with the game's name takes its place.
  dc.setPen(Pen{kOther, 2});
  dc.setBrush(Brush{kDarkGrey, false});
  dc.rectangle(box);
  dc.setFont(&title_);
  dc.setTextColor(kWhite);
  dc.drawText(e.name, box, kTextCenter | kTextVCenter | kTextSingleLine);
}

void selectionScreen::drawChoosing(DrawContext& dc) const {
  dc.setFont(&title_);
  dc.setTextColor(kLegend);
  dc.drawText("Choose Your Game", Rect{20, 16, 620, 46}, kTextCenter | kTextTop | kTextSingleLine);
  const selectionEntry& chosen = entries_[chosen_];
  drawPicture(dc, chosen, Rect{160, 60, 480, 280});
  // The list around the chosen game.
  const int n = int(entries_.size());
  // Keeps the window inside the list: with ten games, choice 5 shows rows 3 to 6 and choice 9
  // shows 6 to 9. With four or fewer it starts at 0.
  const int first = std::clamp(chosen_ - kVisibleRows / 2, 0, std::max(0, n - kVisibleRows));
  for (int i = first; i < n && i < first + kVisibleRows; ++i) {
    const int top = kListTop + (i - first) * kRowHeight;
    dc.setTextColor(i == chosen_ ? kChosen : kOther);
    dc.drawText(entries_[i].name, Rect{20, top, 620, top + kRowHeight}, kTextCenter | kTextTop | kTextSingleLine);
  }
}

void selectionScreen::drawAttract(DrawContext& dc, uint32_t nowMs) const {
  const uint32_t elapsed = nowMs - attractStart_;
  // Counts from the start of the attract loop, so it begins with the first entry whatever was
  // chosen. The remainder needs a non-empty list, which draw() checks beforehand.
  const selectionEntry& shown = entries_[(elapsed / kAttractPageMs) % entries_.size()];
  drawPicture(dc, shown, Rect{120, 40, 520, 300});
  dc.setFont(&title_);
  dc.setTextColor(kChosen);
  dc.drawText(shown.name, Rect{20, 320, 620, 350}, kTextCenter | kTextTop | kTextSingleLine);
  // "Insert Coin" blinks about once a second.
  if ((elapsed / 500) % 2 == 0) {
    dc.setTextColor(kLegend);
    dc.drawText("Insert Coin", Rect{20, 370, 620, 400}, kTextCenter | kTextTop | kTextSingleLine);
  }
}

void selectionScreen::draw(Display& display, uint32_t nowMs) const {
  display.clear(kBlack);
  DrawContext* dc = nullptr;
  if (!display.beginDraw(dc)) return;
  dc->setBackgroundMode(BackgroundMode::kTransparent);
  if (entries_.empty()) {
    dc->setFont(&title_);
    dc->setTextColor(kOther);
    dc->drawText("No games are enabled.", Rect{20, 200, 620, 240}, kTextCenter | kTextTop | kTextSingleLine);
  } else if (attract_) {
    drawAttract(*dc, nowMs);
  } else {
    drawChoosing(*dc);
  }
  // Credits and how to play, on every screen.
  char line[64];
  std::snprintf(line, sizeof line, "Credits: %d", int(last_.credits));
  dc->setFont(&small_);
  dc->setTextColor(kCredits);
  dc->drawText(line, Rect{20, 440, 320, 460}, kTextLeft | kTextTop | kTextSingleLine);
  // The game takes the credit itself; the player may choose before paying.
  dc->setTextColor(last_.credits >= last_.price ? kChosen : kLegend);
  dc->drawText("Trigger: Start", Rect{320, 440, 620, 460}, kTextRight | kTextTop | kTextSingleLine);
  display.endDraw(dc);
}

}  // namespace krv::frontend
