// The operator console tree: the root page with its entries in their fixed order, the
// coin and clock pages, and the pages pushed when the console opens (error or
// statistics page on top, then clock page, link page, root page).
//
// Pages built by other parts reach the root page through a consolePageRegistry: the
// shell adds a builder per entry and points consoleContext::pages at the registry
// before calling buildConsoleTree. An entry without a builder (or whose builder
// returns null) is left out of the root page.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "console/pages/tree/console_context.h"

namespace krv::console {

class menuPage;
class menuStack;
class errorPage;

// The root entries that other parts provide, in the order they appear.
enum class consoleEntry : int {
  gameOptions = 0,    // entry label "Game Options"
  statistics,         // "Statistics"
  link,               // labelled with the page's title
  volume,             // "Volume Control"
  inputDiagnostics,   // "Input Diagnostics"
  motionDiagnostics,  // shown only with consoleContext::motionPresent
  softwareUpgrade,    // "Software Upgrade"
  debug,              // shown only with developer or extendedAccess
};
inline constexpr int kConsoleEntryCount = 8;

// Builds the entry's page with `stack.create<...>()` (the stack owns it) and returns
// it, or null when the page cannot be built now.
using consolePageBuilder = std::function<menuPage*(menuStack& stack, consoleContext& context)>;

class consolePageRegistry {
 public:
  // Registers (or replaces) the builder of an entry. An empty label means the entry
  // is labelled with the built page's title.
  void add(consoleEntry entry, consolePageBuilder builder, std::string label = {});
  bool has(consoleEntry entry) const;
  const std::string& label(consoleEntry entry) const;
  // The built page, or null when nothing is registered for the entry.
  menuPage* build(consoleEntry entry, menuStack& stack, consoleContext& context) const;

 private:
  struct slot {
    consolePageBuilder builder;
    std::string label;
  };
  std::array<slot, kConsoleEntryCount> slots_;
};

// What buildConsoleTree built; the pages belong to the stack.
struct consoleTree {
  menuPage* root = nullptr;
  menuPage* coin = nullptr;
  menuPage* clock = nullptr;
  // Pages of registered entries (null when left out).
  std::array<menuPage*, kConsoleEntryCount> entries{};
  errorPage* error = nullptr;  // built only when the error record held a code
};

// Builds every page of the tree, registers them with the stack and pushes the first
// pages. Reads ClockOffset into context.clockOffset (and the stack's clock line) when
// it is stored; the context must outlive the stack.
consoleTree buildConsoleTree(menuStack& stack, consoleContext& context);

// Builds the error page the tree pushes when the error record holds a code. It takes
// (and clears) the record when it is entered.
errorPage* buildErrorPage(menuStack& stack, consoleContext& context);

}  // namespace krv::console
