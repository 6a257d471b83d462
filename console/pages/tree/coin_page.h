// "Coin Options": prices of a play and a continue, the currency shown to players and
// the coins each pulse of the two coin mechanisms is worth. Every value is stored as
// soon as it changes; the input server reads them when it prices a play.
#pragma once

#include <cstdint>
#include <string>

#include "console/menu/menu_page.h"

namespace krv::console {

class coinPage : public menuPage {
 public:
  explicit coinPage(menuStack* stack);
};

// Value texts of the coin page's choice items.
void coinsPerContinueText(std::string& text, int32_t value, void* argument);  // 0 -> "Same"
void currencyTypeText(std::string& text, int32_t value, void* argument);      // 1 Card, 2 Generic Credit, else Coins

}  // namespace krv::console
