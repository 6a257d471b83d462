/*
 * Sets up what a console opening draws with, taking the screen size from the display if there is
 * one and the controller picture from the ControlType setting.
 */
#include "console/menu/menu_style.h"

#include <cstdio>

#include "common/settings.h"

namespace krv::console {

std::string menuStyle::bitmapFileFor(uint32_t controlType) {
  if (controlType == 0) return "joystick.bmp";
  // The longest name, control4294967295.bmp, has 21 characters and fits.
  char name[32];
  std::snprintf(name, sizeof name, "control%u.bmp", controlType);
  return name;
}

menuStyle::menuStyle(Display* display, const std::string& bitmapFolder) : display_(display) {
  if (display_) {
    width_ = display_->width();
    height_ = display_->height();
  }
  std::string file = bitmapFileFor(readDword(kRootKey, "ControlType", 0));
  bitmap_ = Bitmap::loadBmp(bitmapFolder.empty() ? file : bitmapFolder + "/" + file);
}

}  // namespace krv::console
