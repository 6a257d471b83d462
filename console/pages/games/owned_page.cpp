/*
 * Keeps a page and its holder linked both ways and cuts both links when either one goes, so a page
 * the stack destroyed early is not deleted again.
 */
#include "console/pages/games/owned_page.h"

namespace krv::console {

void pageHolder::reset(ownedPage* page) {
  if (page_ == page) return;
  if (ownedPage* old = page_) {
    // Both links are cut before the delete, so the page's destructor finds no holder to write to.
    page_ = nullptr;
    old->holder_ = nullptr;
    delete old;
  }
  page_ = page;
  if (page_) {
    if (page_->holder_) page_->holder_->page_ = nullptr;  // a page has one holder
    page_->holder_ = this;
  }
}

ownedPage::~ownedPage() {
  if (holder_) holder_->page_ = nullptr;
  holder_ = nullptr;
}

ownedPage* ownedPage::adopt(ownedPage* child) {
  if (!child) return nullptr;
  children_.push_back(std::make_unique<pageHolder>(child));
  return child;
}

void ownedPage::retireItemsFrom(int index) {
  if (index < 0) index = 0;
  while (int(items_.size()) > index) {
    retired_.push_back(std::move(items_.back()));
    items_.pop_back();
  }
  if (current_ >= itemCount()) current_ = itemCount() - 1;
}

}  // namespace krv::console
