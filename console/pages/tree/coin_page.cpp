#include "console/pages/tree/coin_page.h"

#include <algorithm>

#include "console/menu/action_items.h"
#include "console/pages/tree/dword_setting_item.h"

namespace krv::console {

namespace {
// The input server reads every coin count as an unsigned DWORD held at its credit cap.
constexpr uint32_t kCoinCountCap = 420;
int32_t coinCountInUse(int32_t stored) { return int32_t(std::min(uint32_t(stored), kCoinCountCap)); }

menuItem_dwordSetting* addCoinCount(menuPage& page, const char* label, const char* name, int32_t minimum,
                                    int32_t maximum, int32_t defaultValue) {
  auto* item = page.add<menuItem_dwordSetting>(label, nullptr, name, minimum, maximum, 1, defaultValue);
  item->showValueInUse(coinCountInUse);
  item->refresh(true);  // the constructor read the value before it knew
  return item;
}
}  // namespace

void coinsPerContinueText(std::string& text, int32_t value, void*) {
  text = value == 0 ? "Same" : std::to_string(value);
}

void currencyTypeText(std::string& text, int32_t value, void*) {
  text = value == 1 ? "Card" : value == 2 ? "Generic Credit" : "Coins";
}

coinPage::coinPage(menuStack* stack) : menuPage(stack, "Coin Options") {
  add<menuItem_exitMenu>("Exit Menu");
  addCoinCount(*this, "Coins per Play", "CoinsPerPlay", 0, 40, 8);
  addCoinCount(*this, "Coins per Continue", "CoinsPerContinue", 0, 40, 0)
      ->setFormatCallback(coinsPerContinueText, nullptr);
  auto* currency = add<menuItem_dwordSetting>("Currency Type", nullptr, "CoinType", 0, 2, 1, 0);
  currency->setFormatCallback(currencyTypeText, nullptr);
  currency->setOutOfRangeValue(0);  // the input server treats any other type as coins
  addCoinCount(*this, "Coins per Pulse #1", "CoinsPerPulse1", 1, 20, 1);
  addCoinCount(*this, "Coins per Pulse #2", "CoinsPerPulse2", 1, 20, 1);
}

}  // namespace krv::console
