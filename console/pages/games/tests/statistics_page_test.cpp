// The statistics pages in the console tree: the cabinet's coin counters, the game
// list in columns, each game's averages and audit values, clearing a game's
// statistics, the service-only rows and the console that shows only the statistics.
#include <functional>

#include "console/pages/games/tests/game_pages_world.h"

namespace krv::console {
namespace {

using testing::addGame;
using testing::GamePagesWorld;
using testing::hasKey;
using testing::labelsOf;

std::string logOf(const std::string& key) { return gameLogKey(key); }

// The fixture moves through the console by button presses. A failed ASSERT_EQ or FAIL in one of
// its helpers returns from that helper alone; the calling test goes on with the failure recorded.
class Statistics : public GamePagesWorld {
 public:
  // From the game list: opens the game's page.
  void openGame(const std::string& name) {
    openGameStatistics();
    focusRowOf(name);
    press(kSetButton);
    ASSERT_EQ(top(), name);
  }
  // Compares the label up to and including the tab, so "Name of a" does not match a row of "Name
  // of ab". The search starts at the row that has the focus and makes no press when that is the
  // wanted one; itemCount() tries bound it when the name has no row.
  void focusRowOf(const std::string& name) {
    menuPage* page = topPage();
    for (int i = 0; i < page->itemCount(); ++i) {
      if (page->currentItem()->label().rfind(name + "\t", 0) == 0) return;
      press(kSelectButton);
    }
    FAIL() << "no row for " << name;
  }
  std::vector<std::string> rows() const { return labelsOf(*topPage()); }
};

// ------------------------------------------------------------- a game's page

struct GamePageCase {
  const char* name;
  std::function<void(Statistics&)> arrange;  // the game "a" and its log key exist
  std::vector<std::string> rows;             // labels after "Exit Menu"
  std::vector<std::string> values;           // their value texts
};
// GoogleTest finds PrintTo by argument lookup and uses it in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const GamePageCase& c, std::ostream* os) { *os << c.name; }

class GamePageCases : public Statistics, public ::testing::WithParamInterface<GamePageCase> {};

// A negative argument leaves that value unwritten, so a case can tell an absent setting from a
// stored number.
void audits(double s, double g, double f, double c, double n) {
  const std::string log = logOf("a");
  auto put = [&](const char* name, double v) {
    float x = float(v);
    writeSetting(log.c_str(), name, "%f", &x);
  };
  if (s >= 0) put("AuditSamples", s);
  if (g >= 0) put("AuditAverageGame", g);
  if (f >= 0) put("AuditAverageFirstCredit", f);
  if (c >= 0) put("AuditAverageContinues", c);
  if (n >= 0) put("AuditContinueSamples", n);
}

// With audits(10, 300, 60, 2, 5) the expected time per play equals 10 x (300 - 60) / (5 x 2) = 240
// seconds, or 4.0 minutes, and the time per player 300 / 60 = 5.0. Continues of 0.25 count as 1
// and give 480 seconds, 8.0 minutes. When the continue samples are absent or below 1, the
// per-player row goes and "Average Time per Play" shows the 5.0 of the average game.
const GamePageCase kGamePageCases[] = {
    {"AverageTimePerPlayFromTheFormula",
     [](Statistics&) { audits(10, 300, 60, 2, 5); },
     {"Average Time per Play", "Average Time per Player", kClearStatisticsLabel},
     {"4.0 minutes", "5.0 minutes", ""}},
    {"WithoutContinueSamplesOnlyTheAverageGame",
     [](Statistics&) { audits(10, 300, 60, 2, -1); },
     {"Average Time per Play", kClearStatisticsLabel},
     {"5.0 minutes", ""}},
    {"ContinueSamplesBelowOneGiveNoRow",
     [](Statistics&) { audits(10, 300, 60, 2, 0.5); },
     {"Average Time per Play", kClearStatisticsLabel},
     {"5.0 minutes", ""}},
    {"ContinuesBelowOneCountAsOne",
     [](Statistics&) { audits(10, 300, 60, 0.25, 5); },
     {"Average Time per Play", "Average Time per Player", kClearStatisticsLabel},
     {"8.0 minutes", "5.0 minutes", ""}},
    {"AbsentSamplesCountZero",
     [](Statistics&) { audits(-1, 300, 60, 2, 5); },
     {"Average Time per Play", "Average Time per Player", kClearStatisticsLabel},
     {"0.0 minutes", "5.0 minutes", ""}},
    {"NoAverages", [](Statistics&) {}, {kClearStatisticsLabel}, {""}},
    {"SelectionTimeAndResetsOnlyWithExtendedAccess",
     [](Statistics&) {
       writeText(logOf("a").c_str(), "AuditAverageSelect", "12.400000");
       writeDword(logOf("a").c_str(), "Resets", 2);
     },
     {kClearStatisticsLabel},
     {""}},
    {"SelectionTimeAndResetsWithExtendedAccess",
     [](Statistics& t) {
       t.context.extendedAccess = true;
       writeText(logOf("a").c_str(), "AuditAverageSelect", "12.400000");
       writeDword(logOf("a").c_str(), "Resets", 2);
     },
     {"Average Selection Time", "Resets", kClearStatisticsLabel},
     {"12 seconds", "2", ""}},
    {"ResetsAbsentWithExtendedAccess",
     [](Statistics& t) { t.context.extendedAccess = true; },
     {kClearStatisticsLabel},
     {""}},
    {"AuditValuesAreShownReadOnlyInStoreOrder",
     [](Statistics&) {
       // Audit values come from the "Audits" key beneath the game's log key; numbers and texts are
       // shown alike.
       const std::string a = logOf("a") + "\\Audits";
       writeDword(a.c_str(), "Crashes", 4);
       writeText(a.c_str(), "Best Lap", "1:02.5");
       writeDword(a.c_str(), std::string(40, 'n').c_str(), 1);  // too long a name
     },
     {"Crashes", "Best Lap", kClearStatisticsLabel},
     {"4", "1:02.5", ""}},
    {"StatisticsViewHasNoClearRow",
     [](Statistics& t) {
       t.context.statisticsView = true;
       t.context.consoleRequested = true;
       audits(10, 300, 60, 2, -1);
     },
     {"Average Time per Play"},
     {"5.0 minutes"}},
};

TEST_P(GamePageCases, ShowWhatTheGameRecorded) {
  addGame("a");
  // Writing one value creates the log key, without which the list has no row to open.
  writeDword(logOf("a").c_str(), "Games", 1);
  // The case must run before the build, since it may set context flags as well as stored values.
  GetParam().arrange(*this);
  buildWithGamePages();
  if (context.statisticsView) {
    ASSERT_EQ(top(), "Statistics") << "the console opens on the statistics";
    focus("Next Page");
    press(kSetButton);
    focusRowOf("Name of a");
    press(kSetButton);
  } else {
    openGame("Name of a");
  }
  std::vector<std::string> labels = rows(), values;
  // The exit row is checked once here and dropped, so the table need not repeat it; the loop below
  // starts at 1 for the same reason.
  ASSERT_EQ(labels.front(), kExitMenuLabel);
  labels.erase(labels.begin());
  EXPECT_EQ(labels, GetParam().rows);
  for (int i = 1; i < topPage()->itemCount(); ++i) {
    values.push_back(topPage()->item(i)->valueText());
    if (topPage()->item(i)->label() != kClearStatisticsLabel) {
      EXPECT_TRUE(topPage()->item(i)->isStatic()) << topPage()->item(i)->label();
    }
  }
  EXPECT_EQ(values, GetParam().values);
}

// The case name ends the test's name, as in
// "Statistics/GamePageCases.ShowWhatTheGameRecorded/NoAverages", so it must be unique in the table
// and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statistics, GamePageCases, ::testing::ValuesIn(kGamePageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- the list

TEST_F(Statistics, RowsReadStartsContinuesAndTheirSumInColumns) {
  addGame("a");
  addGame("quiet");  // no log key: no row
  addGame("gone", 0, uint32_t(-1));
  writeDword(logOf("a").c_str(), "Games", 7);
  writeDword(logOf("a").c_str(), "Continues", 3);
  // No "Continues" is stored for this game: it reads as 0, and the sum is 1 + 0 = 1.
  writeDword(logOf("gone").c_str(), "Games", 1);
  buildWithGamePages();
  openGameStatistics();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Exit Menu", kStatisticsLegend, "Name of a\t7\t3\t10", "Name of gone\t1\t0\t1"}));
  EXPECT_TRUE(topPage()->item(1)->isStatic());
  EXPECT_EQ(topPage()->selectLegend(), "Choose Game Menu");
  EXPECT_EQ(topPage()->setLegend(), "Enter Game Menu");

  drawRecorded();
  // Row "Name of a" is the third row: top at 64 + 2 * 32.
  const int top = 128;
  // The row's top is compared as well as the text, because a short number such as "3" could be
  // drawn elsewhere on the page too.
  auto at = [&](const std::string& t) -> const DrawCall* {
    for (const DrawCall& c : calls)
      if (c.kind == DrawCall::Kind::kText && c.text == t && c.rect.top == top) return &c;
    return nullptr;
  };
  ASSERT_TRUE(at("Name of a") && at("7") && at("3") && at("10"));
  // The name ends at x = 300 and the counts start at 316, 416 and 516; the column lines checked
  // below stand 8 to the left of each count.
  EXPECT_EQ(at("Name of a")->rect.right, 300);
  EXPECT_TRUE(at("Name of a")->format & kTextRight);
  EXPECT_EQ(at("7")->rect.left, 316);
  EXPECT_EQ(at("3")->rect.left, 416);
  EXPECT_EQ(at("10")->rect.left, 516);
  std::vector<int> columnLines;
  for (const DrawCall& c : calls)
    if (c.kind == DrawCall::Kind::kLine && c.points[0].x == c.points[1].x && c.points[0].y == top)
      columnLines.push_back(c.points[0].x);
  EXPECT_EQ(columnLines, (std::vector<int>{308, 408, 508}));
  bool legendLine = false;
  // The legend is row 1, with its top at 64 + 32 = 96; its line lies 28 below that and runs from x
  // = 32 to 608.
  for (const DrawCall& c : calls)
    legendLine |= c.kind == DrawCall::Kind::kLine && c.points[0] == Point{32, 96 + 28} && c.points[1] == Point{608, 96 + 28};
  EXPECT_TRUE(legendLine) << "the legend row is underlined";
}

TEST_F(Statistics, ARowReadsItsCountsAgainWhenItGetsTheFocus) {
  addGame("a");
  addGame("b");
  writeDword(logOf("a").c_str(), "Games", 1);
  writeDword(logOf("b").c_str(), "Games", 1);
  buildWithGamePages();
  openGameStatistics();
  // Written while the list is open: the label keeps the old count until the row gets the focus.
  // The row has index 2, after the exit row and the legend.
  writeDword(logOf("a").c_str(), "Games", 5);
  EXPECT_EQ(topPage()->item(2)->label(), "Name of a\t1\t0\t1");
  focusRowOf("Name of a");
  EXPECT_EQ(topPage()->item(2)->label(), "Name of a\t5\t0\t5");
}

TEST_F(Statistics, ClearStatisticsLeavesExitMenuAndTheNoticeWithTheFocusOnExit) {
  addGame("a");
  writeDword(logOf("a").c_str(), "Games", 7);
  writeDword(logOf("a").c_str(), "Continues", 3);
  writeText(logOf("a").c_str(), "AuditAverageGame", "120.0");
  writeDword((logOf("a") + "\\Audits").c_str(), "Crashes", 4);
  writeDword(kLogKey, "totalCoins", 50);
  buildWithGamePages();
  openGame("Name of a");
  focus(kClearStatisticsLabel);
  press(kSetButton);
  EXPECT_TRUE(hasKey(logOf("a"))) << "one press clears nothing";
  press(kSetButton);
  EXPECT_FALSE(hasKey(logOf("a")));
  EXPECT_EQ(readDword(kLogKey, "totalCoins", 0), 50u) << "only the game's statistics go";
  EXPECT_EQ(rows(), (std::vector<std::string>{"Exit Menu", kStatisticsCleared}));
  EXPECT_EQ(topPage()->item(1)->valueText(), "");
  EXPECT_TRUE(topPage()->item(1)->isStatic());
  EXPECT_EQ(topPage()->currentIndex(), 0);
  drawRecorded();
  // The notice is static, so Select finds no other row to go to and the focus stays on the exit
  // row.
  press(kSelectButton);
  EXPECT_EQ(topPage()->currentIndex(), 0);

  leaveTopPage();
  ASSERT_EQ(top(), "Game Statistics");
  // This press moves the focus first, since focusRowOf makes no press when the wanted row already
  // has it, and a row reads its counts again on gaining the focus. The row is still listed
  // although its log key is gone, and shows zeros.
  press(kSelectButton);
  focusRowOf("Name of a");
  EXPECT_EQ(topPage()->currentItem()->label(), "Name of a\t0\t0\t0");
}

TEST_F(Statistics, ExitMenuOnTheListInTheStatisticsViewClosesTheConsole) {
  addGame("a");
  writeDword(logOf("a").c_str(), "Games", 1);
  context.statisticsView = true;
  buildWithGamePages();
  ASSERT_EQ(top(), "Statistics");
  focus("Next Page");
  press(kSetButton);
  ASSERT_EQ(top(), "Game Statistics");
  focus(kExitMenuLabel);
  press(kSetButton);
  // Leaving is reported through the result and not by emptying the stack, which still holds one
  // page.
  EXPECT_EQ(stack->result(), kConsoleLeave);
  EXPECT_EQ(stack->depth(), 1);
}

TEST_F(Statistics, ExitMenuOnTheListOfARequestedConsoleGoesBack) {
  addGame("a");
  writeDword(logOf("a").c_str(), "Games", 1);
  // This flag alone does not make the list's exit row close the console, as statisticsView does in
  // the test above; the exit goes back to the root page in one step.
  context.consoleRequested = true;
  buildWithGamePages();
  openGameStatistics();
  focus(kExitMenuLabel);
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(top(), "Operator Console") << "Next Page replaced the Statistics page";
}

// ------------------------------------------------------------- the Statistics page

struct CabinetCase {
  const char* name;
  bool extended;
  bool resetsStored;
  std::vector<std::string> rows;
};
void PrintTo(const CabinetCase& c, std::ostream* os) { *os << c.name; }

class CabinetCases : public Statistics, public ::testing::WithParamInterface<CabinetCase> {};

// Must stay above kCabinetCases, which copies from it directly and through withResets(): globals
// in one source file are initialised in the order of their definition.
const std::vector<std::string> kCoinRows = {"Next Page", "Coin-mech 1", "Coin-mech 2", "Total Coins", "Service Credits"};
std::vector<std::string> withResets() {
  std::vector<std::string> r = kCoinRows;
  r.push_back("Resets");
  return r;
}

// The "Resets" row needs both extended access and a stored value; the first and the last case each
// lack one of the two.
const CabinetCase kCabinetCases[] = {
    {"OperatorAccess", false, true, kCoinRows},
    {"ExtendedAccessWithResets", true, true, withResets()},
    {"ExtendedAccessWithoutResets", true, false, kCoinRows},
};

TEST_P(CabinetCases, ShowTheCoinCountersAsStored) {
  writeDword(kLogKey, "numCoin1", 1234);  // above the rows' limit of 20: shown as stored
  writeDword(kLogKey, "numCoin2", 5);
  writeDword(kLogKey, "totalCoins", 1239);
  if (GetParam().resetsStored) writeDword(kLogKey, "Resets", 3);
  context.extendedAccess = GetParam().extended;
  // Counting starts after the writes above, so that they are not taken for changes made by the
  // console.
  countStoreChanges();
  buildWithGamePages();
  enter("Statistics");
  EXPECT_EQ(rows(), GetParam().rows);
  EXPECT_EQ(valueOf("Coin-mech 1"), "1234");
  EXPECT_EQ(valueOf("Coin-mech 2"), "5");
  EXPECT_EQ(valueOf("Total Coins"), "1239");
  EXPECT_EQ(valueOf("Service Credits"), "0");
  if (GetParam().rows.size() > kCoinRows.size()) {
    EXPECT_EQ(valueOf("Resets"), "3");
  }
  for (int i = 0; i < 6; ++i) press(i % 2 ? kSetButton : kSelectButton);
  EXPECT_EQ(storeChanges(), 0) << "the statistics change nothing";
}

INSTANTIATE_TEST_SUITE_P(Statistics, CabinetCases, ::testing::ValuesIn(kCabinetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatisticsFormula, TheAverageTimePerPlayOfTheWorkedExample) {
  testkit::TestWorld world;
  const std::string log = gameLogKey("x");
  // The first pair names its type, which the bare braces after it take over; without it the
  // element type of the list could not be deduced.
  for (auto [name, v] : {std::pair{"AuditSamples", "10"}, {"AuditAverageGame", "300"}, {"AuditAverageFirstCredit", "60"},
                         {"AuditAverageContinues", "2"}, {"AuditContinueSamples", "5"}})
    writeText(log.c_str(), name, v);
  auto v = averageTimePerPlay(log);
  ASSERT_TRUE(v);
  EXPECT_NEAR(*v, 4.0, 1e-5);
  // Text that is no number leaves no usable count, so the result is nullopt and not a figure
  // worked out from 0.
  writeText(log.c_str(), "AuditContinueSamples", "not a number");
  EXPECT_FALSE(averageTimePerPlay(log));
}

}  // namespace
}  // namespace krv::console
