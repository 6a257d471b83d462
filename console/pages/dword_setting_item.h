// An integer item over a DWORD setting that the servers read (prices, coin options,
// the clock offset, the daily reset hour). It shows what the servers act on: a value
// that is absent or kept as text counts as the default, as readDword sees it, and a
// value outside the item's limits is shown as a value the item can show. Showing
// never writes; the first change by the operator stores a DWORD (replacing a text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/menu/value_items.h"

namespace krv::console {

// Writes a DWORD setting; a value kept as text is replaced by the DWORD (writeDword
// alone would keep it a text, which readDword ignores). Returns the store's code.
int storeDwordSetting(const char* key, const char* name, uint32_t value);

class menuItem_dwordSetting : public menuItem_integer {
 public:
  // key null = "Software\Korvane". Values outside minimum..maximum are shown clamped
  // to the nearer limit unless setOutOfRangeValue gives the value to show instead.
  menuItem_dwordSetting(std::string label, const char* key, const char* valueName, int32_t minimum, int32_t maximum,
                        int32_t step, int32_t defaultValue);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

  void setOutOfRangeValue(int32_t shown) { outOfRange_ = shown; }

 private:
  bool storedAsText() const;

  std::optional<int32_t> outOfRange_;
};

}  // namespace krv::console
