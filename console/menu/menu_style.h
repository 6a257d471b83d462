// The drawing resources shared by every page of one console opening: screen size,
// controller bitmap, the two fonts, a pen and a brush, and the display to draw on.
#pragma once

#include <memory>
#include <string>

#include "console/display/bitmap.h"
#include "console/display/display.h"
#include "console/display/font.h"

namespace krv::console {

// The fonts the pages draw with (the installed faces are chosen by the font table).
inline const FontSpec kTitleFontSpec{"MS Sans Serif", 24, 700, false};
inline const FontSpec kSmallFontSpec{"Elite", 20, 700, true};
// The root page's status and clock lines: the smallest text on the screen, two lines 18
// px apart beside the legends. 14 px keeps them readable (capitals 10 px tall) and
// still clear of each other.
inline const FontSpec kStatusFontSpec{"MS Sans Serif", 14, 700, false};

class menuStyle {
 public:
  // display may be null (the size is then 640 x 480). The controller bitmap is
  // "joystick.bmp" for ControlType 0, else "control<n>.bmp", read from bitmapFolder
  // (empty: the working directory); it is left out when the file is missing.
  explicit menuStyle(Display* display, const std::string& bitmapFolder = "");
  menuStyle(const menuStyle&) = delete;
  menuStyle& operator=(const menuStyle&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  const Bitmap* controllerBitmap() const { return bitmap_.get(); }
  const Font& titleFont() const { return titleFont_; }
  const Font& smallFont() const { return smallFont_; }
  const Font& statusFont() const { return statusFont_; }
  const Pen& pen() const { return pen_; }
  const Brush& brush() const { return brush_; }
  Display* display() const { return display_; }

  // The context of the display's open drawing pass; null when none is open (a lost
  // surface), and then nothing is drawn.
  DrawContext* drawContext() const { return display_ ? display_->currentContext() : nullptr; }

  // File name of the controller bitmap for a control type.
  static std::string bitmapFileFor(uint32_t controlType);

 private:
  int width_ = 640;
  int height_ = 480;
  std::unique_ptr<Bitmap> bitmap_;
  Font titleFont_{kTitleFontSpec};
  Font smallFont_{kSmallFontSpec};
  Font statusFont_{kStatusFontSpec};
  Pen pen_{rgb(0, 0, 255), 2};
  Brush brush_{rgb(255, 0, 0), false};
  Display* display_;
};

}  // namespace krv::console
