/*
 * Checks the console tree, the clock page and the coin page by pressing buttons and comparing
 * labels, drawn text and stored settings. Each test first arranges the settings, the clock and the
 * context flags, then builds the tree, because the build decides which pages exist and which come
 * up on top. A table of edge cases runs through one parameterised test, and the other tests use
 * two fixtures. The fixtures differ in whether ClockOffset is stored, and with it in whether the
 * root page or the clock page comes first.
 */
#include <functional>

#include "console/pages/tree/tests/pages_world.h"

#include "console/menu/console_clock.h"

namespace krv::console {
namespace {

using testing::PagesWorld;
using testing::standInPage;

constexpr uint32_t kSaturday2330 = 1700350200;  // Sat 18 Nov 2023 23:30 UTC
constexpr uint32_t kSunday1200 = 1700395200;    // Sun 19 Nov 2023 12:00 UTC

// ------------------------------------------------------------- the edge-case table

class ConsoleEdgeCases;

struct EdgeCase {
  const char* name;
  std::function<void(ConsoleEdgeCases&)> arrange;  // settings, clock and flags before the tree is built
  std::function<void(ConsoleEdgeCases&)> actAndCheck;
};

// GoogleTest finds this overload by the argument's type and prints the case name in a failure
// message instead of the bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// The cases are free lambdas rather than members, so the fixture makes the inherited helpers
// public for them.
class ConsoleEdgeCases : public PagesWorld, public ::testing::WithParamInterface<EdgeCase> {
 public:
  // What the table's cases use.
  using MenuWorld::clock;
  using PagesWorld::context;
  using PagesWorld::enter;
  using PagesWorld::focus;
  using PagesWorld::leaveTopPage;
  using PagesWorld::press;
  using PagesWorld::registerAllEntries;
  using PagesWorld::rootLabels;
  using PagesWorld::tree;
  menuStack& menus() { return *stack; }
  // Gives the tree's clock page wherever it is on the stack; the cast relies on the tree putting a
  // clockPage there.
  clockPage* clockOnTop() { return static_cast<clockPage*>(tree.clock); }
  std::string valueOf(menuPage* page, const std::string& label) {
    menuItem* i = item(page, label);
    // A missing item gives a text that names it, so the comparison fails with a readable message
    // instead of a null access.
    return i ? i->valueText() : "<no item " + label + ">";
  }
  const DrawCall* drawnText(const std::string& t) {
    // Draws first, so the search sees the state after the latest press.
    drawRecorded();
    return text(t);
  }
};

// An ASSERT that fails inside a case returns from that lambda alone, which is enough here because
// nothing follows actAndCheck.
const EdgeCase kEdgeCases[] = {
    {"SetOnHourAt1130pmShows1230amOfTheNextWeekday",
     [](ConsoleEdgeCases& t) { t.clock.setSeconds(kSaturday2330); },
     [](ConsoleEdgeCases& t) {
       ASSERT_EQ(t.menus().topPage(), t.tree.clock) << "an unset clock comes up first";
       EXPECT_EQ(t.clockOnTop()->clockText(), "Sat 11:30pm");
       t.focus("Hour");
       t.press(kSetButton);
       EXPECT_EQ(t.clockOnTop()->clockText(), "Sun 12:30am");
       // An hour on the offset takes Saturday 23:30 to Sunday 00:30, so the weekday moves along
       // without an edit of its own.
       EXPECT_EQ(readDword(kRootKey, "ClockOffset", 0), 3600u);
       const DrawCall* hour = t.drawnText("12");
       ASSERT_TRUE(hour) << "the edited hour is drawn over the clock text";
       EXPECT_EQ(hour->color, kCurrentValueColor);
       EXPECT_FALSE(hour->opaque);
     }},
    {"DecreaseOnDayOnSundayShowsSaturday",
     [](ConsoleEdgeCases& t) { t.clock.setSeconds(kSunday1200); },
     [](ConsoleEdgeCases& t) {
       EXPECT_EQ(t.clockOnTop()->clockText(), "Sun 12:00pm");
       ASSERT_EQ(t.menus().topPage()->currentItem()->label(), "Day");
       t.press(kDecreaseButton);
       EXPECT_EQ(t.clockOnTop()->clockText(), "Sat 12:00pm");
       // A day back is stored as a plain negative number. It is not brought into one week while
       // the page is open, hence the signed comparison.
       EXPECT_EQ(int32_t(readDword(kRootKey, "ClockOffset", 0)), -86400);
     }},
    {"LeavingTheClockPageWithMinus3600Stores604800Minus3600",
     [](ConsoleEdgeCases&) { writeDword(kRootKey, "ClockOffset", uint32_t(-3600)); },
     [](ConsoleEdgeCases& t) {
       t.enter("Clock Settings");
       t.leaveTopPage();
       // Leaving the page reduces the offset to 601200, the same time of the week. The store, the
       // context and the stack each hold a copy, and the three must agree.
       EXPECT_EQ(readDword(kRootKey, "ClockOffset", 0), 604800u - 3600u);
       EXPECT_EQ(t.context.clockOffset, 604800 - 3600);
       EXPECT_EQ(t.menus().clockOffset(), 604800 - 3600);
     }},
    {"CoinsPerContinueAtZeroShowsSameAndDecreaseWrapsTo40",
     [](ConsoleEdgeCases&) { writeDword(kRootKey, "ClockOffset", 0); },
     [](ConsoleEdgeCases& t) {
       t.enter("Coin Options");
       EXPECT_EQ(t.valueOf(t.tree.coin, "Coins per Continue"), "Same");
       t.focus("Coins per Continue");
       t.press(kDecreaseButton);
       EXPECT_EQ(t.valueOf(t.tree.coin, "Coins per Continue"), "40");
       EXPECT_EQ(readDword(kRootKey, "CoinsPerContinue", 0), 40u);
     }},
    {"CurrencyTypeCyclesCoinsCardGenericCreditCoins",
     [](ConsoleEdgeCases&) { writeDword(kRootKey, "ClockOffset", 0); },
     [](ConsoleEdgeCases& t) {
       t.enter("Coin Options");
       t.focus("Currency Type");
       // The list starts with the value before the first press, so three presses give four texts
       // and the last shows the return to Coins.
       std::vector<std::string> seen{t.valueOf(t.tree.coin, "Currency Type")};
       for (int i = 0; i < 3; ++i) {
         t.press(kSetButton);
         seen.push_back(t.valueOf(t.tree.coin, "Currency Type"));
       }
       EXPECT_EQ(seen, (std::vector<std::string>{"Coins", "Card", "Generic Credit", "Coins"}));
       // The fallback of 9 tells a stored 0 from a setting that is missing.
       EXPECT_EQ(readDword(kRootKey, "CoinType", 9), 0u);
     }},
    {"DailyMaintenanceAtMinus1ShowsDisabledAndSetShows1200AM",
     [](ConsoleEdgeCases& t) {
       writeDword(kRootKey, "ClockOffset", 0);
       writeDword(kRootKey, "ResetHour", uint32_t(-1));
       // The flag must be set before the build, which is when the maintenance item is added or
       // left out.
       t.context.extendedAccess = true;
     },
     [](ConsoleEdgeCases& t) {
       t.enter("Clock Settings");
       EXPECT_EQ(t.valueOf(t.tree.clock, "Daily Maintenance"), "Disabled");
       t.focus("Daily Maintenance");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf(t.tree.clock, "Daily Maintenance"), "12:00 AM");
       EXPECT_EQ(readDword(kRootKey, "ResetHour", 99), 0u);
     }},
    {"RootPageWithoutMotionDeveloperOrExtendedAccessHasNineEntries",
     [](ConsoleEdgeCases& t) {
       writeDword(kRootKey, "ClockOffset", 0);
       t.registerAllEntries();
     },
     [](ConsoleEdgeCases& t) {
       // Both the motion page and the debug page are registered here, so their absence comes from
       // the flags alone.
       EXPECT_EQ(t.rootLabels(),
                 (std::vector<std::string>{"Coin Options", "Game Options", "Statistics", "Clock Settings",
                                           "Link Settings", "Volume Control", "Input Diagnostics", "Software Upgrade",
                                           "Exit to Game"}));
     }},
};

TEST_P(ConsoleEdgeCases, Holds) {
  // The tree reads settings and flags while it is built, so arrange has to run first.
  GetParam().arrange(*this);
  build();
  GetParam().actAndCheck(*this);
}

// The last argument turns each case name into a test name, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConsoleEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- the tree

class ConsoleTree : public PagesWorld {
 protected:
  void SetUp() override {
    PagesWorld::SetUp();
    // A stored offset, even 0, counts as a set clock and keeps the clock page from covering the
    // root page.
    writeDword(kRootKey, "ClockOffset", 0);
  }
};

TEST_F(ConsoleTree, EveryEntryInItsPlaceWithMotionAndDeveloper) {
  registerAllEntries();
  context.motionPresent = true;
  context.developer = true;
  build();
  EXPECT_EQ(rootLabels(), (std::vector<std::string>{"Coin Options", "Game Options", "Statistics", "Clock Settings",
                                                    "Link Settings", "Volume Control", "Input Diagnostics",
                                                    "Motion Diagnostics", "Software Upgrade", "Debug Options",
                                                    "Exit to Game"}));
  EXPECT_EQ(tree.root->title(), "Operator Console");
  EXPECT_EQ(tree.root->selectLegend(), "Choose Menu");
  EXPECT_EQ(tree.root->setLegend(), "Enter Menu");
  drawRecorded();
  EXPECT_TRUE(text("Select: Choose Menu"));
  EXPECT_TRUE(text("Set: Enter Menu"));
}

TEST_F(ConsoleTree, ExtendedAccessAloneShowsTheDebugEntry) {
  registerAllEntries();
  context.extendedAccess = true;
  build();
  // The nine usual entries plus the debug page, which takes index 8, just before Exit to Game, as
  // there is no motion entry.
  EXPECT_EQ(rootLabels().size(), 10u);
  EXPECT_EQ(rootLabels()[8], "Debug Options");
}

TEST_F(ConsoleTree, UnregisteredEntriesAndBuildersThatGiveNoPageAreLeftOut) {
  registry.add(consoleEntry::volume, standInPage("Volume Control"));
  registry.add(consoleEntry::statistics, [](menuStack&, consoleContext&) -> menuPage* { return nullptr; });
  // Both flags are on, so entries are missing for want of a page and not because a flag hides
  // them.
  context.motionPresent = true;
  context.developer = true;
  build();
  EXPECT_EQ(rootLabels(), (std::vector<std::string>{"Coin Options", "Clock Settings", "Volume Control", "Exit to Game"}));
  EXPECT_EQ(stack->registeredPages(), 4) << "root, coin, clock and volume pages; no stubs";
}

TEST_F(ConsoleTree, AConsoleWithoutARegistryHasItsOwnPagesOnly) {
  context.pages = nullptr;
  tree = buildConsoleTree(*stack, context);
  EXPECT_EQ(rootLabels(), (std::vector<std::string>{"Coin Options", "Clock Settings", "Exit to Game"}));
}

TEST_F(ConsoleTree, EntriesOpenTheirPagesAndExitToGameLeavesTheConsole) {
  registerAllEntries();
  build();
  enter("Input Diagnostics");
  EXPECT_EQ(top(), "Input Diagnostics");
  // Back to the root page, since enter() looks for the next label on the page on top.
  leaveTopPage();
  enter("Coin Options");
  EXPECT_EQ(stack->topPage(), tree.coin);
  leaveTopPage();
  focus("Exit to Game");
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleLeave);
}

TEST_F(ConsoleTree, BuildersReceiveTheStackAndTheShellsContext) {
  const consoleContext* seen = nullptr;
  registry.add(consoleEntry::link, [&seen](menuStack& s, consoleContext& c) {
    // The builder runs inside build(), while the captured local is still alive. Comparing
    // addresses shows that the builder got the context itself and not a copy.
    seen = &c;
    return standInPage("Link Settings")(s, c);
  });
  build();
  EXPECT_EQ(seen, &context);
}

TEST_F(ConsoleTree, FirstPagesTopFirstAreErrorClockLinkRoot) {
  // Undoes the write in SetUp, so the clock counts as unset and its page joins the first pages.
  deleteSetting(kRootKey, "ClockOffset");
  setError(kErrorFlagNotice, "Check the cables.");
  registerAllEntries();
  context.linkConflict = true;
  build();
  EXPECT_EQ(pagesTopFirst(), (std::vector<std::string>{"Notice", "Clock Settings", "Link Settings", "Operator Console"}));
}

TEST_F(ConsoleTree, TheStatisticsViewShowsTheStatisticsPageInsteadOfTheErrorPage) {
  setError(kErrorFlagNotice, "Check the cables.");
  registerAllEntries();
  context.statisticsView = true;
  build();
  EXPECT_EQ(pagesTopFirst(), (std::vector<std::string>{"Statistics", "Operator Console"}));
  EXPECT_EQ(tree.error, nullptr);
  // The error page takes the record when it is entered; here none is built, so the code must still
  // be readable.
  EXPECT_EQ(getError(nullptr), kErrorFlagNotice) << "the record is left for the launch to clear";
}

TEST_F(ConsoleTree, WithoutALinkPageAConflictPushesNothing) {
  context.linkConflict = true;
  build();
  EXPECT_EQ(stack->depth(), 1);
}

TEST_F(ConsoleTree, NoErrorNoConflictAndASetClockShowTheRootPageAlone) {
  registerAllEntries();
  build();
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_EQ(stack->topPage(), tree.root);
  EXPECT_EQ(tree.error, nullptr);
}

TEST_F(ConsoleTree, TheStoredOffsetDrivesTheRootClockLineWithWholeWeeksDropped) {
  clock.setSeconds(kSunday1200);
  // Three weeks and an hour are 1818000 seconds. Without the whole weeks 3600 remain, which moves
  // Sunday noon to 1:00pm.
  writeDword(kRootKey, "ClockOffset", uint32_t(3 * 604800 + 3600));
  context.developer = true;
  build();
  EXPECT_EQ(context.clockOffset, 3600);
  drawRecorded();
  // The hour is padded to two places, hence the two spaces.
  EXPECT_TRUE(text("Sun  1:00pm"));
  EXPECT_TRUE(text(stack->statusLine()));
  EXPECT_NE(stack->statusLine().find("DEBUG"), std::string::npos) << "the developer flag reaches the status line";
}

// ------------------------------------------------------------- the clock page

class ClockPage : public PagesWorld {
 protected:
  void SetUp() override {
    PagesWorld::SetUp();
    // ClockOffset is left unstored here, so the clock page comes up on top unless a test writes an
    // offset first.
    clock.setSeconds(kSunday1200);
  }
};

TEST_F(ClockPage, EachFieldStartsFromWhatThePreviousFieldStored) {
  build();
  ASSERT_EQ(stack->topPage(), tree.clock);
  press(kSetButton);  // Day: Mon
  press(kSelectButton);
  press(kSetButton);  // Hour: 1pm
  press(kSelectButton);
  press(kDecreaseButton);  // Minute: 12:59pm... of Monday
  EXPECT_EQ(clockPg()->clockText(), "Mon 12:59pm");
  // The three steps add up to 89940 seconds. A minute back from 1:00pm carries into the hour, and
  // the weekday stays on Monday.
  EXPECT_EQ(int32_t(readDword(kRootKey, "ClockOffset", 0)), 86400 + 3600 - 60);
  press(kPreviousButton);
  press(kPreviousButton);
  // 89940 - 86400 leaves 3540 seconds, 59 minutes past Sunday noon; starting again from 0 would
  // have lost the hour and minute edits.
  press(kDecreaseButton);  // Day again: from the stored offset, so Sunday 12:59pm
  EXPECT_EQ(clockPg()->clockText(), "Sun 12:59pm");
}

TEST_F(ClockPage, TheClockRowStandsForTheThreeFieldsAndTheOtherItemsFollowFromRow96) {
  context.extendedAccess = true;
  build();
  drawRecorded();
  const DrawCall* label = text(kClockLabel);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->rect.top, 64);
  // The label ends 16 pixels left of the column at 320 and the clock text starts 16 pixels right
  // of it.
  EXPECT_EQ(label->rect.right, 320 - 16);
  EXPECT_EQ(label->color, kCurrentItemColor) << "Day is current";
  const DrawCall* clockText = text("Sun 12:00pm");
  ASSERT_TRUE(clockText);
  EXPECT_EQ(clockText->rect.left, 320 + 16);
  EXPECT_EQ(clockText->color, kItemColor);
  const DrawCall* weekday = text("Sun");
  ASSERT_TRUE(weekday) << "the edited weekday is drawn again";
  EXPECT_EQ(weekday->rect.left, 320 + 16);
  EXPECT_FALSE(text("Day")) << "the clock fields have no rows of their own";
  EXPECT_FALSE(text("Hour"));
  ASSERT_TRUE(text("Daily Maintenance"));
  // The clock row is at 64 and rows are 32 apart, so the first item after the three clock fields
  // lands on 96 and the next on 128.
  EXPECT_EQ(text("Daily Maintenance")->rect.top, 96);
  ASSERT_TRUE(text("Exit Menu"));
  EXPECT_EQ(text("Exit Menu")->rect.top, 128);
  EXPECT_TRUE(text("Select: Choose Item"));
  EXPECT_TRUE(text("Set: Modify Item"));

  press(kSelectButton);
  drawRecorded();
  ASSERT_TRUE(text("12")) << "the hour field";
  EXPECT_GT(text("12")->rect.left, 320 + 16);
  // The full clock text is still drawn, but the search compares whole strings, so this shows that
  // the weekday is no longer drawn as an edited field.
  EXPECT_FALSE(text("Sun"));
  press(kSelectButton);
  press(kSelectButton);  // Daily Maintenance
  drawRecorded();
  EXPECT_EQ(text(kClockLabel)->color, kItemColor);
  EXPECT_FALSE(text("00")) << "no field is edited";
}

TEST_F(ClockPage, DailyMaintenanceIsOnlyShownWithExtendedAccess) {
  build();
  EXPECT_EQ(item(tree.clock, "Daily Maintenance"), nullptr);
  // Day, Hour, Minute and Exit Menu.
  EXPECT_EQ(tree.clock->itemCount(), 4);
}

TEST_F(ClockPage, TheMaintenanceHourReadsOnATwelveHourDial) {
  // Hours 0 and 12 are the ones to watch, as both read 12 and differ just in AM and PM.
  const std::pair<int, const char*> hours[] = {{-1, "Disabled"}, {0, "12:00 AM"}, {1, "1:00 AM"}, {11, "11:00 AM"},
                                               {12, "12:00 PM"}, {13, "1:00 PM"},  {23, "11:00 PM"}};
  for (auto [hour, shown] : hours) {
    std::string t;
    resetHourText(t, hour, nullptr);
    EXPECT_EQ(t, shown) << hour;
  }
}

TEST_F(ClockPage, WeekOffsetReducesIntoOneWeek) {
  EXPECT_EQ(weekOffset(-1), 604799);
  EXPECT_EQ(weekOffset(604800), 0);
  EXPECT_EQ(weekOffset(0), 0);
  EXPECT_EQ(weekOffset(-604800 * 3 - 60), 604800 - 60);
  // 3551 weeks are 2147644800 seconds, the first whole number of weeks above 2^31, so the sum is
  // 161152 and lies inside one week. The 64-bit type is needed because the product does not fit in
  // 32 bits.
  EXPECT_EQ(weekOffset(INT32_MIN), weekOffset(int64_t(INT32_MIN) + int64_t(604800) * 3551));
}

TEST_F(ClockPage, LeavingWritesTheOffsetSoTheClockPageNoLongerComesFirst) {
  build();
  ASSERT_EQ(stack->topPage(), tree.clock);
  // Nothing was edited, yet leaving must write the 0; a stored value is what marks the clock as
  // set when the console opens again.
  leaveTopPage();
  EXPECT_EQ(stack->topPage(), tree.root);
  SettingValue v;
  ASSERT_EQ(readSettingValue(kRootKey, "ClockOffset", v), kSettingsOk);
  EXPECT_EQ(v.type, kSettingDword);
  EXPECT_EQ(v.dword, 0u);
  open();
  tree = buildConsoleTree(*stack, context);
  EXPECT_EQ(stack->depth(), 1);
}

TEST_F(ClockPage, AnOffsetThatCannotBeStoredLeavesTheShownClock) {
  writeDword(kRootKey, "ClockOffset", 0);
  build();
  enter("Clock Settings");
  // Writes are refused only from here on, after the build and the entry have used the store. Set
  // would otherwise move the day to Monday.
  makeStoreRefuseWrites();
  press(kSetButton);
  EXPECT_EQ(clockPg()->clockText(), "Sun 12:00pm");
  EXPECT_EQ(clockPg()->clockOffset(), 0);
}

// ------------------------------------------------------------- the coin page

TEST_F(ConsoleTree, TheCoinPageHasItsItemsInOrderWithTheirDefaults) {
  build();
  enter("Coin Options");
  // Apart from ClockOffset nothing has been written, so the values seen here are the items'
  // defaults.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < tree.coin->itemCount(); ++i)
    rows.emplace_back(tree.coin->item(i)->label(), tree.coin->item(i)->valueText());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Exit Menu", ""},
                                                                    {"Coins per Play", "8"},
                                                                    {"Coins per Continue", "Same"},
                                                                    {"Currency Type", "Coins"},
                                                                    {"Coins per Pulse #1", "1"},
                                                                    {"Coins per Pulse #2", "1"}}));
  EXPECT_EQ(tree.coin->title(), "Coin Options");
}

TEST_F(ConsoleTree, CoinValuesWrapOnPressesAndStopAtTheLimitsWhileHeld) {
  // Written before the build, so the item starts at its upper limit.
  writeDword(kRootKey, "CoinsPerPulse2", 20);
  build();
  enter("Coin Options");
  focus("Coins per Pulse #2");
  press(kSetButton);
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPulse2", 0), 1u) << "20 wraps to 1";
  press(kDecreaseButton);
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPulse2", 0), 20u);
  // From 20, the first press wraps to 1 and the second gives 2, which leaves room for one more
  // step down.
  press(kSetButton);
  press(kSetButton);
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPulse2", 0), 2u);
  // The pressed frame takes 2 to 1. The hundred held frames after it would bring back 20 if
  // repeats wrapped as single presses do.
  frame(testing::pressed(kDecreaseButton), 50);
  for (int i = 0; i < 100; ++i) frame(testing::held(kDecreaseButton), 50);
  EXPECT_EQ(readDword(kRootKey, "CoinsPerPulse2", 0), 1u) << "held, the value stops at the minimum";
}

}  // namespace
}  // namespace krv::console
