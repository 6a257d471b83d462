// One row of a menu page: a label and a value text. Item kinds (value_items.h,
// action_items.h and the pages' own) derive from menuItem.
#pragma once

#include <cstdint>
#include <string>

#include "console/display/draw_types.h"
#include "console/menu/button_states.h"

namespace krv::platform {
class Clock;
}

namespace krv::console {

class menuPage;
class menuStack;
class menuStyle;

// Colours of an item row.
inline constexpr Rgb kCurrentItemColor = rgb(0, 223, 223);
inline constexpr Rgb kItemColor = rgb(127, 127, 127);
inline constexpr Rgb kCurrentValueColor = rgb(63, 255, 63);
inline constexpr int kItemRowHeight = 32;
// Value texts end this far from the right edge, in line with the legends; a longer one,
// and a label longer than its half of the row, is narrowed to fit (drawShrinkingText).
inline constexpr int kValueRightMargin = 20;

class menuItem {
 public:
  explicit menuItem(std::string label) : label_(std::move(label)) {}
  menuItem(const menuItem&) = delete;
  menuItem& operator=(const menuItem&) = delete;

  // Virtual operations, in slot order.
  // Rebuilds the value text; with reload, first reads the value from the store.
  virtual void refresh(bool reload) = 0;
  // Reacts to the buttons; false stops the page offering them to later items.
  virtual bool handleInput(const ButtonStates& buttons, bool isCurrent) = 0;
  // The item has become the current item.
  virtual void onFocus() {}
  // Restores the default value; true when something changed.
  virtual bool resetToDefault() { return false; }
  // Draws the item's 32-px row whose top is at rowTop.
  virtual void draw(menuStyle& style, int rowTop, bool isCurrent);

  virtual ~menuItem() = default;

  menuPage* page() const { return page_; }
  void setPage(menuPage* page) { page_ = page; }  // done by menuPage::addItem
  // The stack of the owning page (null for an item not on a shown page).
  menuStack* stack() const;
  // The clock of the owning stack, else the system clock.
  platform::Clock& clock() const;

  bool isStatic() const { return static_ != 0; }
  void setStatic(bool isStatic) { static_ = isStatic ? 1 : 0; }
  bool holdsFocus() const { return holdsFocus_ != 0; }
  void setHoldsFocus(bool holds) { holdsFocus_ = holds ? 1 : 0; }
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  const std::string& valueText() const { return valueText_; }
  void setValueText(std::string text) { valueText_ = std::move(text); }

 protected:
  menuPage* page_ = nullptr;
  uint8_t static_ = 0;
  uint8_t holdsFocus_ = 0;
  std::string label_;
  std::string valueText_;
};

}  // namespace krv::console
