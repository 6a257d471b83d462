// The selection front end's screen: the enabled games in catalogue order, the chosen one
// with its picture (the record's launchBitmap) and name, the credits, and an attract
// loop that shows each game in turn while nobody plays. Driven by the cabinet's stick
// (or hat) and trigger as the input server reports them; drawn on the console's
// 640 x 480 display in the console's colours and fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/display/bitmap.h"
#include "console/display/display.h"
#include "console/display/font.h"

namespace krv::frontend {

struct selectionEntry {
  std::string key;      // the game key (its subkey under Apps)
  std::string name;     // display name
  std::string command;  // launchGame, else cmdline
  std::string folder;   // the record's install path, mapped (empty when none)
  std::unique_ptr<console::Bitmap> picture;  // launchBitmap, when it names a readable BMP
};

// The enabled games of the catalogue, in its order, with their commands and pictures.
// Games without a command are left out (logged): they could not be started.
std::vector<selectionEntry> loadEnabledGames(const std::string& root);

// What the input server reports, as the screen reads it. Axes in the console's range
// 0..255 (centre 128).
struct panelReading {
  int32_t x = 128;
  int32_t y = 128;
  uint32_t pov = 0xFFFFFFFF;  // hundredths of a degree, 0xFFFFFFFF centred
  bool trigger = false;
  int32_t credits = 0;
  int32_t price = 1;
};

// Times in ms.
inline constexpr uint32_t kAttractAfterMs = 30000;  // idle time before the attract loop
inline constexpr uint32_t kAttractPageMs = 3000;    // each game's turn in the attract loop
inline constexpr uint32_t kRepeatDelayMs = 400;     // a held stick steps again after this
inline constexpr uint32_t kRepeatMs = 200;          // and then this often
// The stick counts as pushed beyond this distance from the centre.
inline constexpr int32_t kStickThreshold = 64;

class selectionScreen {
 public:
  selectionScreen(std::vector<selectionEntry> entries, uint32_t nowMs);

  // One frame's input. Returns the index of the game to start (the trigger was pressed
  // while choosing), else -1.
  int update(const panelReading& in, uint32_t nowMs);
  void draw(console::Display& display, uint32_t nowMs) const;

  bool attracting() const { return attract_; }
  int chosen() const { return chosen_; }
  const std::vector<selectionEntry>& entries() const { return entries_; }

 private:
  int direction(const panelReading& in) const;  // -1 previous, +1 next, 0 none
  void drawChoosing(console::DrawContext& dc) const;
  void drawAttract(console::DrawContext& dc, uint32_t nowMs) const;
  void drawPicture(console::DrawContext& dc, const selectionEntry& e, const console::Rect& box) const;

  std::vector<selectionEntry> entries_;
  int chosen_ = 0;
  bool attract_ = false;
  uint32_t lastActivity_ = 0;
  uint32_t attractStart_ = 0;
  int heldDirection_ = 0;
  uint32_t nextRepeat_ = 0;
  bool triggerHeld_ = true;  // a trigger still held from the console is no press
  int32_t lastCredits_ = -1;
  panelReading last_;
  console::Font title_, small_;
};

}  // namespace krv::frontend
