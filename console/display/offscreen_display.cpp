/*
 * Drawing goes into one memory buffer and present copies it to a second, so later drawing does not
 * change the picture last shown.
 */
#include "console/display/offscreen_display.h"

#include <cstdio>

namespace krv::console {

OffscreenDisplay::OffscreenDisplay(int width, int height) : back_(width, height), front_(width, height) {
  width_ = width;
  height_ = height;
}

OffscreenDisplay::~OffscreenDisplay() = default;

void OffscreenDisplay::present() {
  if (lost_ || !back_.ok()) return;
  front_.copyFrom(back_);
  if (!outputFolder_.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.png", frames_);
    std::string path = outputFolder_ + "/" + name;
    if (front_.writePng(path)) lastWritten_ = path;
  }
  // Counts the frame even when no PNG was written, so a file's number is the frame's index among
  // all presented frames: with a folder set after two presents, the first file is frame-002.png.
  ++frames_;
}

void OffscreenDisplay::clear(Rgb color) {
  if (!lost_) back_.fill(color);
}

bool OffscreenDisplay::beginDraw(DrawContext*& context) {
  if (lost_ || !back_.ok()) return false;
  return beginPassOn(back_.context(), context);
}

int OffscreenDisplay::printText(const std::string& text) { return printInOwnPass(text); }

Rgb OffscreenDisplay::pixel(int x, int y) const { return back_.pixel(x, y); }

Rgb OffscreenDisplay::presentedPixel(int x, int y) const { return front_.pixel(x, y); }

void OffscreenDisplay::setRecorder(std::vector<DrawCall>* log) {
  if (back_.ok()) back_.context().setRecorder(log);
}

}  // namespace krv::console
