/*
 * Builds a page of DWORD settings items that load and store themselves, and supplies the callbacks
 * that put two of the values into words.
 */
#include "console/pages/coin_page.h"

#include "console/menu/action_items.h"
#include "console/pages/dword_setting_item.h"

namespace krv::console {

void coinsPerContinueText(std::string& text, int32_t value, void*) {
  text = value == 0 ? "Same" : std::to_string(value);
}

void currencyTypeText(std::string& text, int32_t value, void*) {
  text = value == 1 ? "Card" : value == 2 ? "Generic Credit" : "Coins";
}

coinPage::coinPage(menuStack* stack) : menuPage(stack, "Coin Options") {
  add<menuItem_exitMenu>("Exit Menu");
  // The null key selects the default settings key, and the numbers are minimum, maximum, step and
  // default, so an absent CoinsPerPlay shows 8.
  add<menuItem_dwordSetting>("Coins per Play", nullptr, "CoinsPerPlay", 0, 40, 1, 8);
  add<menuItem_dwordSetting>("Coins per Continue", nullptr, "CoinsPerContinue", 0, 40, 1, 0)
      ->setFormatCallback(coinsPerContinueText, nullptr);
  auto* currency = add<menuItem_dwordSetting>("Currency Type", nullptr, "CoinType", 0, 2, 1, 0);
  currency->setFormatCallback(currencyTypeText, nullptr);
  // Without this a stored 7 would be clamped to 2 and shown as "Generic Credit".
  currency->setOutOfRangeValue(0);  // the input server treats any other type as coins
  add<menuItem_dwordSetting>("Coins per Pulse #1", nullptr, "CoinsPerPulse1", 1, 20, 1, 1);
  add<menuItem_dwordSetting>("Coins per Pulse #2", nullptr, "CoinsPerPulse2", 1, 20, 1, 1);
}

}  // namespace krv::console
