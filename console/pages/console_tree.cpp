#include "console/pages/console_tree.h"

namespace krv::console {

void consolePageRegistry::add(consoleEntry entry, consolePageBuilder builder, std::string label) {
  // The enum value is the array index, so kConsoleEntryCount has to grow with consoleEntry.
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

menuPage* consolePageRegistry::build(consoleEntry entry, menuStack& stack, consoleContext& context) const {
  const slot& s = slots_[static_cast<size_t>(entry)];
  // Calling an empty std::function throws, so an unregistered entry is caught here and gives null.
  return s.builder ? s.builder(stack, context) : nullptr;
}

}  // namespace krv::console
