/*
 * Turns a fresh press of Set or decrease on the current item into an action. Confirm items go from
 * idle to armed to done, and derived items replace only the action taken on the second press. The
 * page-moving items call the stack that their page belongs to and do nothing without one. They
 * return false once they have moved, so the old page does not offer the same press to its later
 * items.
 */
#include "console/menu/action_items.h"

#include "common/settings.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {
bool activated(const ButtonStates& b) { return b.pressed(kSetButton) || b.pressed(kDecreaseButton); }
}  // namespace

// ---------------------------------------------------------------- confirm

menuItem_confirm::menuItem_confirm(std::string label, Action action, void* argument)
    : menuItem(std::move(label)), action_(std::move(action)), argument_(argument) {}

bool menuItem_confirm::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent) {
    // Moving the focus away disarms it.
    if (state_ == kArmed) rearm();
    return true;
  }
  // A done item ignores presses until something calls rearm().
  if (state_ == kDone || !activated(buttons)) return true;
  if (state_ == kArmed) {
    // State and text are set before act(), so an override can replace them: the reset item goes
    // back to idle, and a failed queue shows its own text.
    state_ = kDone;
    valueText_ = kConfirmDone;
    act();
    return true;
  }
  state_ = kArmed;
  valueText_ = kConfirmPrompt;
  return true;
}

void menuItem_confirm::rearm() {
  state_ = kIdle;
  valueText_.clear();
}

void menuItem_confirm::act() {
  if (action_) action_(argument_);
}

// ---------------------------------------------------------------- runProgram

menuItem_runProgram::menuItem_runProgram(std::string label, std::string commandLine)
    : menuItem_confirm(std::move(label), nullptr, nullptr), commandLine_(std::move(commandLine)) {}

void menuItem_runProgram::act() {
  int rc = writeSetting(kRunOnceKey, label_.c_str(), "%s", commandLine_.c_str());
  if (rc != kSettingsOk) {
    // Nothing was queued: stay in the console and let the operator try again.
    platform::debugOut("RunOnce: cannot queue \"%s\" (error %d)", label_.c_str(), rc);
    // rearm() clears the value text, so the failure text has to be set after it.
    rearm();
    valueText_ = "Failed";
    return;
  }
  if (menuStack* s = stack()) s->requestExit(kConsoleRunQueued);
}

// ---------------------------------------------------------------- resetMenu

menuItem_resetMenu::menuItem_resetMenu(std::string label) : menuItem_confirm(std::move(label), nullptr, nullptr) {}

void menuItem_resetMenu::act() {
  // Back to idle first, so the reset can be armed and run again while the page stays open.
  rearm();
  if (page_) page_->resetAllToDefaults();
}

// ---------------------------------------------------------------- page moves

menuItem_subMenu::menuItem_subMenu(menuPage* subPage)
    : menuItem(subPage ? subPage->title() : std::string()), subPage_(subPage) {}

menuItem_subMenu::menuItem_subMenu(std::string label, menuPage* subPage) : menuItem(std::move(label)), subPage_(subPage) {}

bool menuItem_subMenu::handleInput(const ButtonStates& buttons, bool isCurrent) {
  menuStack* s = stack();
  if (!isCurrent || !activated(buttons) || !s || !subPage_) return true;
  s->pushPage(subPage_);
  return false;
}

bool menuItem_subMenu::resetToDefault() {
  if (!subPage_) return false;
  // A page reachable from itself must not recurse for ever.
  static thread_local int depth = 0;
  // The count is shared by all sub-menu items on the thread. Depths 0 to 32 go through, so 33
  // nested resets run and the next one returns false.
  if (depth > 32) return false;
  ++depth;
  subPage_->resetAllToDefaults();
  --depth;
  return true;
}

menuItem_nextMenu::menuItem_nextMenu(std::string label, menuPage* nextPage)
    : menuItem(std::move(label)), nextPage_(nextPage) {}

bool menuItem_nextMenu::handleInput(const ButtonStates& buttons, bool isCurrent) {
  menuStack* s = stack();
  if (!isCurrent || !activated(buttons) || !s) return true;
  s->popPage();
  // pushPage ignores null, so without a next page only the pop takes effect.
  s->pushPage(nextPage_);
  return false;
}

menuItem_exitMenu::menuItem_exitMenu(std::string label) : menuItem(std::move(label)) {}

bool menuItem_exitMenu::handleInput(const ButtonStates& buttons, bool isCurrent) {
  menuStack* s = stack();
  if (!isCurrent || !activated(buttons) || !s) return true;
  s->popPage();
  return false;
}

}  // namespace krv::console
