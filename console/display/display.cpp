/*
 * Manages drawing passes and prints text with the display's own position, colours and font. A
 * non-null context_ is what marks a pass as open: beginDraw or beginPassOn sets it, endDraw clears
 * it, and printing goes to it.
 */
#include "console/display/display.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace krv::console {

Display::~Display() = default;

void Display::present() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void Display::clear(Rgb) {}

bool Display::beginDraw(DrawContext*& context) {
  if (context_ || !context) return false;
  context_ = context;
  prepareContext(*context_);
  return true;
}

bool Display::endDraw(DrawContext*) {
  if (!context_) return false;
  context_ = nullptr;
  return true;
}

void Display::prepareContext(DrawContext& context) const {
  // The reset must come first, since it also clears colours and font; with no font set, the
  // default face stays.
  context.reset();
  context.setTextColor(textColor_);
  context.setBackColor(backColor_);
  if (font_) context.setFont(font_);
}

int Display::printOn(DrawContext& context, const std::string& text) const {
  // The right edge is the screen's: from x 40 on a 640-pixel screen, text wraps at 600 pixels.
  Rect area{textX_, textY_, width_, height_};
  Rect size = context.measureText(text, area, kTextLeft | kTextWordBreak);
  context.drawText(text, area, kTextLeft | kTextWordBreak | kTextNoClip);
  return size.height();
}

int Display::printText(const std::string& text) {
  if (!context_) return 0;
  return printOn(*context_, text);
}

int Display::printFormatted(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  // Longer output is cut to 255 bytes plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return printText(buffer);
}

bool Display::beginPassOn(DrawContext& own, DrawContext*& context) {
  // Joining an open pass skips preparation, so selections already made on its context survive.
  if (!context_) {
    context_ = &own;
    prepareContext(*context_);
  }
  context = context_;
  return true;
}

int Display::printInOwnPass(const std::string& text) {
  // Must be read before beginDraw sets context_; a pass the caller opened stays open.
  bool opened = !context_;
  DrawContext* dc = nullptr;
  if (!beginDraw(dc)) return 0;
  int h = printOn(*dc, text);
  if (opened) endDraw(dc);
  return h;
}

}  // namespace krv::console
