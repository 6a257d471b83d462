// Pages that belong to a row or to a parent page: a game's option page belongs to its
// row in the Game Settings list, a nested option sub-page to the page that opens it, a
// game's statistics page to its row. Such a page is still registered with the stack
// (its items reach the stack to push and pop pages), so when the console closes the
// stack may destroy it before its owner; the owner's holder then finds it gone.
// Otherwise the holder destroys the page together with itself.
#pragma once

#include <memory>
#include <vector>

#include "console/menu/menu_page.h"

namespace krv::console {

class ownedPage;

// Owns one ownedPage. Neither copied nor moved: the page points back at its holder.
class pageHolder {
 public:
  pageHolder() = default;
  explicit pageHolder(ownedPage* page) { reset(page); }
  ~pageHolder() { reset(); }
  pageHolder(const pageHolder&) = delete;
  pageHolder& operator=(const pageHolder&) = delete;

  ownedPage* get() const { return page_; }
  // Destroys the page held so far (when it still exists) and takes `page`.
  void reset(ownedPage* page = nullptr);

 private:
  friend class ownedPage;
  ownedPage* page_ = nullptr;
};

class ownedPage : public menuPage {
 public:
  using menuPage::menuPage;
  ~ownedPage() override;

  // Keeps `child` (a page opened from this one) alive as long as this page.
  ownedPage* adopt(ownedPage* child);

  // Takes the items from `index` on out of the page. They stay alive until the page is
  // destroyed, since the item whose action removes them may still be running.
  void retireItemsFrom(int index);

 private:
  friend class pageHolder;
  pageHolder* holder_ = nullptr;
  std::vector<std::unique_ptr<pageHolder>> children_;
  std::vector<std::unique_ptr<menuItem>> retired_;
};

}  // namespace krv::console
