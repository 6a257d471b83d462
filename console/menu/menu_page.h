// A full-screen menu page: a title, two legends and a list of items it owns. Pages of
// the operator console derive from menuPage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/menu/button_states.h"
#include "console/menu/menu_item.h"

namespace krv::console {

class DrawContext;
class menuStack;
class menuStyle;

// Items shown at once; more scroll with arrows above and below.
inline constexpr int kVisibleItems = 11;
inline constexpr int kFirstRowTop = 64;

class menuPage {
 public:
  // With a stack the page registers there and the stack owns it; without one (a
  // scratch page) its builder owns it and it is never shown.
  menuPage(menuStack* stack, std::string title);
  menuPage(const menuPage&) = delete;
  menuPage& operator=(const menuPage&) = delete;

  // Virtual operations, in slot order.
  virtual void handleInput(const ButtonStates& buttons);
  virtual void draw(menuStyle& style);
  // The page was pushed: refresh every item with reload.
  virtual void onEnter();
  // The page is being popped.
  virtual void onLeave() {}

  virtual ~menuPage();

  // Appends the item; the page owns it from now on. Returns the item.
  menuItem* addItem(std::unique_ptr<menuItem> item);
  template <class Item, class... Args>
  Item* add(Args&&... args) {
    return static_cast<Item*>(addItem(std::make_unique<Item>(std::forward<Args>(args)...)));
  }

  int itemCount() const { return int(items_.size()); }
  menuItem* item(int index) const;
  menuItem* currentItem() const { return item(current_); }
  int currentIndex() const { return current_; }
  int firstVisible() const { return firstVisible_; }

  void setCurrent(int index);
  void focusNext();
  void focusPrevious();
  void resetAllToDefaults();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& selectLegend() const { return selectLegend_; }
  void setSelectLegend(std::string legend) { selectLegend_ = std::move(legend); }
  const std::string& setLegend() const { return setLegend_; }
  void setSetLegend(std::string legend) { setLegend_ = std::move(legend); }
  menuStack* stack() const { return stack_; }
  // Left edge of the two legends as the base draw places them; the root page's status
  // and clock lines keep clear of it.
  int legendsLeft(DrawContext& dc, const menuStyle& style) const;
  bool showBitmap() const { return showBitmap_; }
  void setShowBitmap(bool show) { showBitmap_ = show; }

  // Called by the stack when it is destroyed before the page.
  void detachFromStack() { stack_ = nullptr; }

 protected:
  std::string title_;
  std::string selectLegend_ = "Choose Item";
  std::string setLegend_ = "Modify Item";
  menuStack* stack_;
  bool showBitmap_ = true;
  std::vector<std::unique_ptr<menuItem>> items_;
  int current_ = -1;
  int firstVisible_ = 0;

 private:
  void moveFocus(int direction);
};

}  // namespace krv::console
