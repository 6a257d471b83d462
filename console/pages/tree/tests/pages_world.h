// A console opening with the operator console tree: the menu test world plus the
// shell's context and a registry of stand-in pages for the entries other parts build.
#pragma once

#include <string>
#include <vector>

#include "common/error_record.h"
#include "console/menu/tests/menu_world.h"
#include "console/pages/tree/clock_page.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/console_tree.h"
#include "console/pages/tree/error_page.h"

namespace krv::console::testing {

inline ButtonStates released(int button) {
  ButtonStates b;
  b[button] = kButtonChanged;
  return b;
}

// A page standing in for one built by another part: one exit item.
inline consolePageBuilder standInPage(std::string title) {
  return [title](menuStack& stack, consoleContext&) {
    menuPage* page = stack.create<menuPage>(title);
    page->add<menuItem_exitMenu>("Exit Menu");
    return page;
  };
}

class PagesWorld : public MenuWorld {
 protected:
  consoleContext context;
  consolePageRegistry registry;
  consoleTree tree;

  // Registers a stand-in for every entry other parts provide.
  void registerAllEntries() {
    registry.add(consoleEntry::gameOptions, standInPage("Game Selection"), "Game Options");
    registry.add(consoleEntry::statistics, standInPage("Statistics"));
    registry.add(consoleEntry::link, standInPage("Link Settings"));
    registry.add(consoleEntry::volume, standInPage("Volume Control"));
    registry.add(consoleEntry::inputDiagnostics, standInPage("Input Diagnostics"));
    registry.add(consoleEntry::motionDiagnostics, standInPage("Motion Diagnostics"));
    registry.add(consoleEntry::softwareUpgrade, standInPage("Software Upgrade"));
    registry.add(consoleEntry::debug, standInPage("Debug Options"));
  }

  void build() {
    context.pages = &registry;
    tree = buildConsoleTree(*stack, context);
  }

  // One press as the shell delivers it: the pressed frame, then the released frame.
  void press(int button) {
    frame(pressed(button));
    frame(released(button));
  }

  std::string top() const { return stack->topPage() ? stack->topPage()->title() : std::string(); }

  // Titles of the shown pages, top first.
  std::vector<std::string> pagesTopFirst() {
    std::vector<std::string> titles;
    while (stack->depth() > 1) {
      titles.push_back(top());
      stack->popPage();
    }
    titles.push_back(top());
    return titles;
  }

  std::vector<std::string> rootLabels() const {
    std::vector<std::string> labels;
    for (int i = 0; i < tree.root->itemCount(); ++i) labels.push_back(tree.root->item(i)->label());
    return labels;
  }

  clockPage* clockPg() const { return static_cast<clockPage*>(tree.clock); }
  menuItem* item(menuPage* page, const std::string& label) const {
    for (int i = 0; i < page->itemCount(); ++i)
      if (page->item(i)->label() == label) return page->item(i);
    return nullptr;
  }
  // Moves the focus of the top page to the item with this label with Select presses.
  void focus(const std::string& label) {
    menuPage* page = stack->topPage();
    for (int i = 0; i < page->itemCount() && page->currentItem()->label() != label; ++i) press(kSelectButton);
    ASSERT_EQ(page->currentItem()->label(), label);
  }
  // Opens a sub-page of the root page from the root page.
  void enter(const std::string& label) {
    ASSERT_EQ(stack->topPage(), tree.root);
    focus(label);
    press(kSetButton);
  }
  void leaveTopPage() {
    focus("Exit Menu");
    press(kSetButton);
  }
};

}  // namespace krv::console::testing
