// An integer item over a DWORD setting that the servers read (prices, coin options,
// the clock offset, the daily reset hour). It shows what the servers act on: a value
// that is absent or kept as text counts as the default, as readDword sees it, and a
// value outside the item's limits is shown as a value the item can show, or, for an
// item that knows how its reader takes such a value, as the value in use marked
// " (out of range)". Showing never writes; the first change by the operator stores a
// DWORD (replacing a text).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/menu/value_items.h"

namespace krv::console {

// Writes a DWORD setting; a value kept as text is replaced by the DWORD (writeDword
// alone would keep it a text, which readDword ignores). Returns the store's code.
int storeDwordSetting(const char* key, const char* name, uint32_t value);

// Appended to the value text of a stored value outside the item's limits.
inline constexpr const char* kOutOfRangeMark = " (out of range)";

// The value a reader of the setting acts on, given the stored DWORD (as signed).
using ValueInUse = std::function<int32_t(int32_t stored)>;

class menuItem_dwordSetting : public menuItem_integer {
 public:
  // key null = "Software\Korvane". Values outside minimum..maximum are shown clamped
  // to the nearer limit unless setOutOfRangeValue gives the value to show instead, or
  // showValueInUse how the setting's reader takes them.
  menuItem_dwordSetting(std::string label, const char* key, const char* valueName, int32_t minimum, int32_t maximum,
                        int32_t step, int32_t defaultValue);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

  void setOutOfRangeValue(int32_t shown) { outOfRange_ = shown; }
  // A stored value outside the limits is kept, shown as inUse gives it with
  // kOutOfRangeMark, and one press brings it into range: Set to the minimum (as a
  // press past the maximum wraps), decrease to the maximum.
  void showValueInUse(ValueInUse inUse) { inUse_ = std::move(inUse); }
  bool outOfRange() const { return minimum_ != maximum_ && (value_ < minimum_ || value_ > maximum_); }

 private:
  bool storedAsText() const;
  bool store(int32_t value, int32_t old);

  std::optional<int32_t> outOfRange_;
  ValueInUse inUse_;
};

}  // namespace krv::console
