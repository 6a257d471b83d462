/*
 * Builds the console's menu pages and decides which of them the operator meets first. A registry
 * keeps a builder and a label for each consoleEntry, and buildConsoleTree asks it for the pages
 * that are registered and shown on this cabinet, adding their rows to the root page in a fixed
 * order. It then pushes the root page and, above it, the pages that need attention, judged from
 * the context, the stored clock offset and the recorded error.
 */
#include "console/pages/tree/console_tree.h"

#include "common/error_record.h"
#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/pages/tree/clock_page.h"
#include "console/pages/tree/coin_page.h"
#include "console/pages/tree/error_page.h"

namespace krv::console {

// The entry's value is the index of its slot, so adding an entry a second time replaces both its
// builder and its label.
void consolePageRegistry::add(consoleEntry entry, consolePageBuilder builder, std::string label) {
  slot& s = slots_[static_cast<size_t>(entry)];
  s.builder = std::move(builder);
  s.label = std::move(label);
}

bool consolePageRegistry::has(consoleEntry entry) const {
  return static_cast<bool>(slots_[static_cast<size_t>(entry)].builder);
}

const std::string& consolePageRegistry::label(consoleEntry entry) const {
  return slots_[static_cast<size_t>(entry)].label;
}

// Gives null for an entry without a builder; addEntry then adds no row.
menuPage* consolePageRegistry::build(consoleEntry entry, menuStack& stack, consoleContext& context) const {
  const slot& s = slots_[static_cast<size_t>(entry)];
  return s.builder ? s.builder(stack, context) : nullptr;
}

errorPage* buildErrorPage(menuStack& stack, consoleContext& context) { return stack.create<errorPage>(context); }

namespace {

bool entryShown(consoleEntry entry, const consoleContext& context) {
  switch (entry) {
    case consoleEntry::motionDiagnostics: return context.motionPresent;
    case consoleEntry::debug: return context.developer || context.extendedAccess;
    default: return true;
  }
}

// Adds the registered entry's page to the root page (nothing when it is not registered
// or not shown on this cabinet).
void addEntry(consoleTree& tree, consoleEntry entry, menuStack& stack, consoleContext& context) {
  // Entries left out here are never built, and their place in tree.entries is not written.
  if (!context.pages || !entryShown(entry, context)) return;
  menuPage* page = context.pages->build(entry, stack, context);
  if (!page) return;
  tree.entries[static_cast<size_t>(entry)] = page;
  const std::string& label = context.pages->label(entry);
  if (label.empty()) tree.root->add<menuItem_subMenu>(page);
  else tree.root->add<menuItem_subMenu>(label, page);
}

menuPage* entryPage(const consoleTree& tree, consoleEntry entry) { return tree.entries[static_cast<size_t>(entry)]; }

}  // namespace

consoleTree buildConsoleTree(menuStack& stack, consoleContext& context) {
  consoleTree tree;
  stack.setDeveloper(context.developer);

  // The root page must exist before the first addEntry, which adds its row to tree.root.
  tree.root = stack.create<menuPage>("Operator Console");
  tree.root->setSelectLegend("Choose Menu");
  tree.root->setSetLegend("Enter Menu");
  tree.coin = stack.create<coinPage>();
  tree.clock = stack.create<clockPage>(context);

  tree.root->add<menuItem_subMenu>(tree.coin);
  addEntry(tree, consoleEntry::gameOptions, stack, context);
  addEntry(tree, consoleEntry::statistics, stack, context);
  tree.root->add<menuItem_subMenu>(tree.clock);
  addEntry(tree, consoleEntry::link, stack, context);
  addEntry(tree, consoleEntry::volume, stack, context);
  addEntry(tree, consoleEntry::inputDiagnostics, stack, context);
  addEntry(tree, consoleEntry::motionDiagnostics, stack, context);
  addEntry(tree, consoleEntry::softwareUpgrade, stack, context);
  addEntry(tree, consoleEntry::debug, stack, context);
  tree.root->add<menuItem_exitMenu>("Exit to Game");

  // First pages, bottom first: the operator meets them top first.
  stack.pushPage(tree.root);
  if (context.linkConflict) stack.pushPage(entryPage(tree, consoleEntry::link));
  SettingValue offset;
  // A value of another type counts as unset, like one that cannot be read. The DWORD is taken as
  // signed and reduced into one week: 4294963696 is -3600 and becomes 601200.
  if (readSettingValue(kRootKey, "ClockOffset", offset) == kSettingsOk && offset.type == kSettingDword) {
    context.clockOffset = weekOffset(int32_t(offset.dword));
  } else {
    stack.pushPage(tree.clock);  // the clock has never been set
  }
  // Done after both branches, so the stack's clock agrees with the context even when no offset is
  // stored.
  stack.setClockOffset(context.clockOffset);
  menuPage* statistics = entryPage(tree, consoleEntry::statistics);
  // The statistics view takes precedence over a recorded error, but only if its page was built;
  // otherwise the error is still checked. With a link conflict, an unset clock and an error, the
  // stack from the bottom is root, link, clock, error, so the operator sees the error first.
  if (context.statisticsView && statistics) {
    stack.pushPage(statistics);
  } else if (getError(nullptr) != 0) {
    tree.error = buildErrorPage(stack, context);
    stack.pushPage(tree.error);
  }
  return tree;
}

}  // namespace krv::console
