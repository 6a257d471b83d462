// Values written into the store by hand that the pages cannot show as they are: each
// page shows what the servers act on, writes nothing while the operator only looks,
// and stores a clean DWORD once the operator changes the value.
#include "console/pages/tree/tests/pages_world.h"

#include "console/menu/console_clock.h"
#include "console/pages/tree/dword_setting_item.h"

namespace krv::console {
namespace {

using testing::PagesWorld;

// An offset of 0 shows as Sun 12:00pm, so the clock texts below are this time plus the offset.
constexpr uint32_t kSunday1200 = 1700395200;  // Sun 19 Nov 2023 12:00 UTC

struct StoredValue {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* valueName;
  bool asText;         // stored as a text rather than a DWORD
  uint32_t dword;      // when !asText
  const char* text;    // when asText
  const char* page;    // the root entry that opens the page
  const char* label;   // the item
  const char* shown;   // what the page shows
  const char* afterSet;  // what one press of Set shows
  // The number behind afterSet, which may look quite different: "Same" is 0, "Card" is 1, "12:00
  // AM" is 0.
  uint32_t stored;     // the DWORD stored by that press
};

// Three kinds of value. An out-of-range coin number is marked, and Set moves it to the bottom of
// its range: uint32_t(-5) is 4294967291, shown as 420, then 0. An unknown choice shows as a valid
// one and steps on from there: currency 7 as Coins, then Card. A text is not parsed, even when it
// holds digits: "12" shows the same 8 as "eight", then 9.
const StoredValue kStoredValues[] = {
    // The input server reads coin counts unsigned, held at 420.
    {"NegativePrice", "CoinsPerPlay", false, uint32_t(-5), nullptr, "Coin Options", "Coins per Play",
     "420 (out of range)", "0", 0},
    {"PriceAboveTheLimit", "CoinsPerPlay", false, 1000, nullptr, "Coin Options", "Coins per Play",
     "420 (out of range)", "0", 0},
    {"PriceJustAboveTheLimit", "CoinsPerPlay", false, 50, nullptr, "Coin Options", "Coins per Play",
     "50 (out of range)", "0", 0},
    {"PriceAsWords", "CoinsPerPlay", true, 0, "eight", "Coin Options", "Coins per Play", "8", "9", 9},
    {"PriceAsDigits", "CoinsPerPlay", true, 0, "12", "Coin Options", "Coins per Play", "8", "9", 9},
    {"NegativeContinuePrice", "CoinsPerContinue", false, uint32_t(-1), nullptr, "Coin Options",
     "Coins per Continue", "420 (out of range)", "Same", 0},
    {"UnknownCurrency", "CoinType", false, 7, nullptr, "Coin Options", "Currency Type", "Coins", "Card", 1},
    {"ZeroCoinsPerPulse", "CoinsPerPulse1", false, 0, nullptr, "Coin Options", "Coins per Pulse #1",
     "0 (out of range)", "1", 1},
    {"TooManyCoinsPerPulse", "CoinsPerPulse2", false, 25, nullptr, "Coin Options", "Coins per Pulse #2",
     "25 (out of range)", "1", 1},
    {"ResetHourPastMidnight", "ResetHour", false, 99, nullptr, "Clock Settings", "Daily Maintenance", "Disabled",
     "12:00 AM", 0},
    {"ResetHourAsText", "ResetHour", true, 0, "3", "Clock Settings", "Daily Maintenance", "4:00 AM", "5:00 AM", 5},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StoredValue's
// namespace; without it, failures print the struct's raw bytes.
void PrintTo(const StoredValue& v, std::ostream* os) { *os << v.name; }

class StoredValues : public PagesWorld, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(StoredValues, AreShownSanelyAndNotWrittenUntilChanged) {
  const StoredValue& v = GetParam();
  writeDword(kRootKey, "ClockOffset", 0);
  if (v.asText) ASSERT_EQ(writeText(kRootKey, v.valueName, v.text), kSettingsOk);
  else ASSERT_EQ(writeDword(kRootKey, v.valueName, v.dword), kSettingsOk);
  context.extendedAccess = true;
  // Counting starts after the setup writes but before the build, so a write made by building or
  // opening a page is caught too.
  countStoreChanges();
  build();
  enter(v.page);
  menuItem* shown = item(stack->topPage(), v.label);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->valueText(), v.shown);
  focus(v.label);
  drawRecorded();
  EXPECT_TRUE(text(v.shown));
  EXPECT_EQ(storeChanges(), 0) << "looking writes nothing";
  EXPECT_TRUE(v.asText ? readText(kRootKey, v.valueName, "") == v.text : readDword(kRootKey, v.valueName, 0) == v.dword);

  press(kSetButton);
  EXPECT_EQ(shown->valueText(), v.afterSet);
  SettingValue stored;
  ASSERT_EQ(readSettingValue(kRootKey, v.valueName, stored), kSettingsOk);
  EXPECT_EQ(stored.type, kSettingDword) << "the servers read DWORDs";
  EXPECT_EQ(stored.dword, v.stored);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredValues, ::testing::ValuesIn(kStoredValues),
                         [](const ::testing::TestParamInfo<StoredValue>& info) { return std::string(info.param.name); });

// Decrease brings an out-of-range value to the top of the range; a value in range is
// not marked.
TEST_F(PagesWorld, DecreaseStepsAnOutOfRangeCoinValueToItsMaximum) {
  writeDword(kRootKey, "ClockOffset", 0);
  writeDword(kRootKey, "CoinsPerPlay", 50);
  // 0 is below its range, yet Decrease takes it to the top, 20, just as it takes the 50 above to
  // 40 rather than 49.
  writeDword(kRootKey, "CoinsPerPulse1", 0);
  build();
  enter("Coin Options");
  focus("Coins per Play");
  press(kDecreaseButton);
  EXPECT_EQ(item(stack->topPage(), "Coins per Play")->valueText(), "40");
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPlay", 0), 40u);
  press(kDecreaseButton);
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPlay", 0), 39u) << "in range it steps as before";
  focus("Coins per Pulse #1");
  press(kDecreaseButton);
  EXPECT_EQ(item(stack->topPage(), "Coins per Pulse #1")->valueText(), "20");
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPulse1", 0), 20u);
}

class StoredOffset : public PagesWorld {
 protected:
  void SetUp() override {
    PagesWorld::SetUp();
    clock.setSeconds(kSunday1200);
  }
};

TEST_F(StoredOffset, AnOffsetBeyondAWeekShowsItsWeekdayAndTimeAndIsOnlyReducedOnLeaving) {
  // 52 whole weeks do not move the weekday; the rest, 2 days and 1 hour, turns Sunday noon into
  // Tuesday 1pm. Leaving the page cuts the stored 31626000 to 172800 + 3600 = 176400, which shows
  // the same time.
  writeDword(kRootKey, "ClockOffset", uint32_t(52 * 604800 + 2 * 86400 + 3600));  // a year on, Tuesday 1pm
  countStoreChanges();
  build();
  EXPECT_EQ(stack->depth(), 1) << "a stored offset is a set clock";
  drawRecorded();
  EXPECT_TRUE(text("Tue  1:00pm"));
  enter("Clock Settings");
  EXPECT_EQ(static_cast<clockPage*>(tree.clock)->clockText(), "Tue  1:00pm");
  press(kSelectButton);
  press(kSelectButton);
  press(kSelectButton);
  EXPECT_EQ(storeChanges(), 0) << "walking through the fields writes nothing";
  leaveTopPage();
  EXPECT_EQ(readDword(kRootKey, "ClockOffset", 0), uint32_t(2 * 86400 + 3600)) << "leaving keeps the shown time";
  drawRecorded();
  EXPECT_TRUE(text("Tue  1:00pm"));
}

TEST_F(StoredOffset, ALargeNegativeOffsetShowsASaneClock) {
  // The most negative 32-bit value has no positive counterpart, so negating it before taking the
  // weeks off would overflow. The expected text is made from the offset already reduced by
  // weekOffset.
  writeDword(kRootKey, "ClockOffset", uint32_t(INT32_MIN));
  build();
  enter("Clock Settings");
  const int32_t reduced = weekOffset(INT32_MIN);
  EXPECT_EQ(static_cast<clockPage*>(tree.clock)->clockText(),
            consoleClockText(clock, kSunday1200, reduced));
}

TEST_F(StoredOffset, AnOffsetKeptAsTextCountsAsUnsetLikeTheDailyResetReadsIt) {
  // Digits kept as text are still no offset, so the clock starts from 0 and one press on Hour
  // stores 0 + 3600. Had the text been used, the clock would have started at 1pm and the press
  // would have given 7200.
  writeText(kRootKey, "ClockOffset", "3600");
  countStoreChanges();
  build();
  ASSERT_EQ(stack->topPage(), tree.clock) << "the daily reset reads no offset, so the clock is unset";
  EXPECT_EQ(static_cast<clockPage*>(tree.clock)->clockText(), "Sun 12:00pm");
  press(kSelectButton);
  EXPECT_EQ(storeChanges(), 0);
  press(kSetButton);  // Hour: 1pm
  SettingValue stored;
  ASSERT_EQ(readSettingValue(kRootKey, "ClockOffset", stored), kSettingsOk);
  EXPECT_EQ(stored.type, kSettingDword);
  EXPECT_EQ(stored.dword, 3600u);
  EXPECT_EQ(static_cast<clockPage*>(tree.clock)->clockText(), "Sun  1:00pm");
}

TEST_F(StoredOffset, LeavingReplacesAnOffsetKeptAsTextByADword) {
  writeText(kRootKey, "ClockOffset", "garbage");
  build();
  // The clock page is already on top, as a text counts as unset. Leaving it unchanged stores the
  // shown time, offset 0, so the clock counts as set from then on.
  leaveTopPage();
  SettingValue stored;
  ASSERT_EQ(readSettingValue(kRootKey, "ClockOffset", stored), kSettingsOk);
  EXPECT_EQ(stored.type, kSettingDword);
  EXPECT_EQ(stored.dword, 0u);
}

TEST_F(StoredOffset, AValueThatCannotBeStoredKeepsTheTextAndTheShownValue) {
  writeDword(kRootKey, "ClockOffset", 0);
  writeText(kRootKey, "CoinsPerPlay", "lots");
  build();
  enter("Coin Options");
  focus("Coins per Play");
  // Comes after the setup writes, which must succeed. The page must not run ahead of the store:
  // when the write fails it stays at 8 instead of showing 9.
  makeStoreRefuseWrites();
  press(kSetButton);
  EXPECT_EQ(item(tree.coin, "Coins per Play")->valueText(), "8");
  EXPECT_EQ(readText(kRootKey, "CoinsPerPlay", ""), "lots");
}

}  // namespace
}  // namespace krv::console
