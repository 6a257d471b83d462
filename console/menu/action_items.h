// Items that do something when Set or decrease is pressed: confirm items (press once
// to arm, again to act), the program queue and reset items built on them, and the
// items that move between pages.
#pragma once

#include <functional>
#include <string>

#include "console/menu/menu_item.h"

namespace krv::console {

inline constexpr const char* kRunOnceKey = "Software\\Korvane\\RunOnce";
inline constexpr const char* kConfirmPrompt = "Press SET to confirm";
inline constexpr const char* kConfirmDone = "Done";

class menuItem_confirm : public menuItem {
 public:
  enum State { kIdle = 0, kArmed = 1, kDone = 2 };
  using Action = std::function<void(void* argument)>;

  menuItem_confirm(std::string label, Action action, void* argument);

  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

  int state() const { return state_; }
  // Back to idle with an empty value text (an action that can run again does this).
  void rearm();

 protected:
  // The item's action; the base calls the callback with its argument.
  virtual void act();

  Action action_;
  void* argument_;
  int state_ = kIdle;
};

// Queues its command line under "Software\Korvane\RunOnce" (value name = the label)
// and leaves the console with result 1 so the start-up procedure runs it.
class menuItem_runProgram : public menuItem_confirm {
 public:
  menuItem_runProgram(std::string label, std::string commandLine);
  const std::string& commandLine() const { return commandLine_; }

 protected:
  void act() override;

 private:
  std::string commandLine_;
};

// Resets every item of its page to its default ("Reset to defaults").
class menuItem_resetMenu : public menuItem_confirm {
 public:
  explicit menuItem_resetMenu(std::string label);

 protected:
  void act() override;
};

// Opens a sub-page; its label is the sub-page's title.
class menuItem_subMenu : public menuItem {
 public:
  explicit menuItem_subMenu(menuPage* subPage);
  menuItem_subMenu(std::string label, menuPage* subPage);

  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  bool resetToDefault() override;
  menuPage* subPage() const { return subPage_; }

 private:
  menuPage* subPage_;
};

// Replaces the top page with another.
class menuItem_nextMenu : public menuItem {
 public:
  menuItem_nextMenu(std::string label, menuPage* nextPage);

  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

 private:
  menuPage* nextPage_;
};

// Leaves the page (on the root page: leaves the console).
class menuItem_exitMenu : public menuItem {
 public:
  explicit menuItem_exitMenu(std::string label);

  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
};

}  // namespace krv::console
