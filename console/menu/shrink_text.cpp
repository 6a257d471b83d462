/*
 * Measures the text, draws it straight into the rectangle if it fits both ways, and otherwise
 * renders it into an off-screen image that is blitted scaled into the rectangle.
 */
#include "console/menu/shrink_text.h"

#include "console/display/bitmap.h"

namespace krv::console {

void drawShrinkingText(DrawContext& dc, std::string_view text, const Rect& rect, unsigned format) {
  // Measuring is left to measureText; a kTextCalcRect kept here would also reach the drawText
  // calls.
  format &= ~unsigned(kTextCalcRect);
  Rect natural = dc.measureText(text, rect, format);
  if (natural.width() <= rect.width() && natural.height() <= rect.height()) {
    dc.drawText(text, rect, format);
    return;
  }
  bool transparent = dc.backgroundMode() == BackgroundMode::kTransparent;
  auto image = Bitmap::blank(natural.width(), natural.height(), transparent);
  if (!image) {
    dc.drawText("sBM", rect, format);
    return;
  }
  DrawContext scratch(image->surface());
  if (!scratch.ok()) {
    dc.drawText("sDC", rect, format);
    return;
  }
  scratch.setFont(dc.font());
  scratch.setTextColor(dc.textColor());
  scratch.setBackColor(dc.backColor());
  scratch.setBackgroundMode(dc.backgroundMode());
  if (!transparent) scratch.fillRect(Rect{0, 0, natural.width(), natural.height()}, dc.backColor());
  // Vertical placement flags are dropped, since the image is exactly as tall as the text.
  unsigned layout = format & (kTextWordBreak | kTextSingleLine | kTextCenter | kTextRight);
  scratch.drawText(text, Rect{0, 0, natural.width(), natural.height()}, layout | kTextNoClip);
  dc.blitScaled(*image, rect);
}

}  // namespace krv::console
