#include "console/menu/menu_item.h"

#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/shrink_text.h"

namespace krv::console {

menuStack* menuItem::stack() const { return page_ ? page_->stack() : nullptr; }

platform::Clock& menuItem::clock() const {
  menuStack* s = stack();
  return s ? s->clock() : platform::systemClock();
}

void menuItem::draw(menuStyle& style, int rowTop, bool isCurrent) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setFont(isStatic() ? &style.smallFont() : &style.titleFont());
  int top = rowTop + (isStatic() ? 5 : 0);
  Rgb color = isCurrent ? kCurrentItemColor : kItemColor;
  dc->setTextColor(color);
  int width = style.width();
  Rect row{0, top, width, top + kItemRowHeight};
  const unsigned line = kTextTop | kTextSingleLine;
  if (valueText_.empty()) {
    dc->drawText(label_, row, kTextCenter | line);
    return;
  }
  dc->drawText(":", row, kTextCenter | line);
  drawShrinkingText(*dc, label_, Rect{0, top, width / 2 - 16, top + kItemRowHeight}, kTextRight | line);
  dc->setTextColor(isCurrent ? kCurrentValueColor : color);
  drawShrinkingText(*dc, valueText_, Rect{width / 2 + 16, top, width - kValueRightMargin, top + kItemRowHeight},
                    kTextLeft | line);
}

}  // namespace krv::console
