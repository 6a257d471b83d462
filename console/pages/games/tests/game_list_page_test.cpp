// The game lists in the console tree: "Game Options" with Launcher Selection,
// Launcher Order and Game Settings, each rebuilt from the catalogue when entered and
// writing back what changed when left.
#include <functional>

#include "console/pages/games/tests/game_pages_world.h"

namespace krv::console {
namespace {

using testing::addGame;
using testing::appKey;
using testing::describe;
using testing::dw;
using testing::GamePagesWorld;
using testing::labelsOf;

// The fallback 99 is a priority no case stores, so a value that went missing shows up as a
// mismatch and not as a plausible 0.
int32_t priorityOf(const std::string& key) { return int32_t(readDword(appKey(key).c_str(), "launchPriority", 99)); }

// Shared by the table cases, the empty lists and the drawing tests. The helpers read whatever page
// is on top, so a list must have been opened first.
class GameLists : public GamePagesWorld {
 public:
  // The labels of the top page's game rows.
  std::vector<std::string> gameRows() const {
    // On a page that is no game list the cast gives null and the result is empty, so the caller's
    // comparison reports it.
    auto* list = dynamic_cast<GameListPage*>(stack->topPage());
    std::vector<std::string> out;
    if (!list) return out;
    // Starts behind the header rows, so "Exit Menu" is not among the labels.
    for (int i = list->headerCount(); i < list->itemCount(); ++i) out.push_back(list->item(i)->label());
    return out;
  }
  // Call it only while a game list is on top. The position is the value text of a row, "1." for
  // the first game.
  std::vector<std::string> positions() const {
    auto* list = dynamic_cast<GameListPage*>(stack->topPage());
    std::vector<std::string> out;
    for (int i = list->headerCount(); i < list->itemCount(); ++i) out.push_back(list->item(i)->valueText());
    return out;
  }
  // Leaves by the buttons as an operator does, so the list gets to write its changes on the way
  // out.
  void leaveList() {
    focus(kExitMenuLabel);
    press(kSetButton);
  }
};

// ------------------------------------------------------------- the edge-case table

struct ListCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Runs before the console tree is built: it fills the store and may set the context, but there
  // is no list to act on yet.
  std::function<void(GameLists&)> arrange;
  std::function<void(GameLists&)> actAndCheck;
};
// Makes a failure message show the case's name instead of the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListCases : public GameLists, public ::testing::WithParamInterface<ListCase> {};

const ListCase kListCases[] = {
    {"SelectionListsEveryInstalledGame",
     [](GameLists&) {
       addGame("a", 1);
       addGame("b", 0);
       addGame("c", 2, 1);  // not installed
     },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       // "b" has priority 0 and is still listed, because this is the list where a disabled game is
       // enabled again.
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of a", "Name of b"}));
     }},
    {"SelectionDisablingAGameWritesZero",
     [](GameLists&) {
       addGame("a", 3);
       addGame("b", 4);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       t.focus("Name of a");
       t.press(kSetButton);
       EXPECT_EQ(priorityOf("a"), 3) << "nothing is written before the list is left";
       t.leaveList();
       EXPECT_EQ(priorityOf("a"), 0);
       // The untouched game keeps its 4; a list that wrote 1 for every enabled game would fail
       // here.
       EXPECT_EQ(priorityOf("b"), 4);
     }},
    {"SelectionEnablingADisabledGameWritesOne",
     [](GameLists&) { addGame("a", 0); },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       t.focus("Name of a");
       // Decrease toggles a row just as Set does in the case before.
       t.press(kDecreaseButton);
       t.leaveList();
       // An enabled game needs a priority above 0, and 1 is what enabling stores.
       EXPECT_EQ(priorityOf("a"), 1);
     }},
    {"SelectionToggledTwiceWritesNothing",
     [](GameLists&) { addGame("a", 5); },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       // Counting starts once the list is open, so the writes of the setup do not count.
       t.countStoreChanges();
       t.focus("Name of a");
       t.press(kSetButton);
       // The second press brings the row back to its starting state. The stored 5 must survive,
       // which writing a plain 1 for "enabled" would not allow.
       t.press(kSetButton);
       t.leaveList();
       EXPECT_EQ(t.storeChanges(), 0);
     }},
    {"SelectionLeftWithoutTogglingWritesNothing",
     [](GameLists&) {
       addGame("a", 1);
       addGame("b", 0);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       t.countStoreChanges();
       // Leaving alone is no change, for the enabled and for the disabled game.
       t.leaveList();
       EXPECT_EQ(t.storeChanges(), 0);
       EXPECT_EQ(t.top(), "Game Options");
     }},
    {"OrderSetOnTheLastRowMovesItFirstAndLeavingWrites10To12",
     [](GameLists&) {
       addGame("x", 1);
       addGame("y", 2);
       addGame("z", 3);
       // A disabled game has no place in the launch order: it gets no row, and its 0 must stay 0
       // when the others are numbered.
       addGame("off", 0);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       ASSERT_EQ(t.gameRows(), (std::vector<std::string>{"Name of x", "Name of y", "Name of z"}));
       EXPECT_EQ(t.positions(), (std::vector<std::string>{"1.", "2.", "3."}));
       t.focus("Name of z");
       t.press(kSetButton);
       // Set moves a game one place down and wraps from the last place to the first. The wrap is a
       // rotation: x and y keep their order, while swapping the two ends would give z, y, x.
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of z", "Name of x", "Name of y"}));
       // The numbers belong to the places and not to the games, so they read the same after the
       // move.
       EXPECT_EQ(t.positions(), (std::vector<std::string>{"1.", "2.", "3."}));
       EXPECT_EQ(t.topPage()->currentItem()->label(), "Name of z") << "the moved game stays current";
       t.leaveList();
       // The new priorities follow the rows on the screen, 10 for the first and one more for each
       // further row, whatever was stored before: z goes from 3 to 10, x from 1 to 11, y from 2 to
       // 12.
       EXPECT_EQ(priorityOf("z"), 10);
       EXPECT_EQ(priorityOf("x"), 11);
       EXPECT_EQ(priorityOf("y"), 12);
       EXPECT_EQ(priorityOf("off"), 0);
     }},
    {"OrderDecreaseOnTheFirstRowMovesItLast",
     [](GameLists&) {
       addGame("x", 1);
       addGame("y", 2);
       addGame("z", 3);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       t.focus("Name of x");
       t.press(kDecreaseButton);
       // Decrease is the opposite move: from the first place it wraps to the last, again as a
       // rotation.
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of y", "Name of z", "Name of x"}));
       t.press(kDecreaseButton);
       // Away from the edge it is a single step up, here from the third place to the second.
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of y", "Name of x", "Name of z"}));
       t.press(kSelectButton);
       EXPECT_EQ(t.topPage()->currentItem()->label(), "Name of z") << "Select still moves the focus";
       t.leaveList();
       EXPECT_EQ(priorityOf("y"), 10);
       EXPECT_EQ(priorityOf("x"), 11);
       EXPECT_EQ(priorityOf("z"), 12);
     }},
    {"OrderOfEqualPrioritiesIsWrittenInKeyOrder",
     [](GameLists&) {
       // The games are added out of order and with equal priorities, so neither the order of
       // adding nor the priority can produce a, b, c.
       addGame("c", 1);
       addGame("a", 1);
       addGame("b", 1);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       t.leaveList();
       // Nothing was moved, yet the list writes, because the stored 1, 1, 1 differs from the
       // numbers of the rows.
       EXPECT_EQ(priorityOf("a"), 10);
       EXPECT_EQ(priorityOf("b"), 11);
       EXPECT_EQ(priorityOf("c"), 12);
     }},
    {"OrderAlreadyStoredWritesNothing",
     [](GameLists&) {
       // These are the very numbers that leaving would give the two rows, so there is nothing to
       // change.
       addGame("a", 10);
       addGame("b", 11);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       t.countStoreChanges();
       t.leaveList();
       EXPECT_EQ(t.storeChanges(), 0);
     }},
    {"OrderWithOneGameIgnoresMoves",
     [](GameLists&) {
       addGame("solo", 10);
       // The disabled game must not count as a second row to change places with.
       addGame("off", 0);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       t.focus("Name of solo");
       t.press(kSetButton);
       t.press(kDecreaseButton);
       EXPECT_EQ(t.gameRows(), std::vector<std::string>{"Name of solo"});
       // A move without effect must not fall through to another action: the page stays open and
       // the focus stays on the game.
       EXPECT_EQ(t.top(), "Launcher Order");
       EXPECT_EQ(t.topPage()->currentItem()->label(), "Name of solo");
     }},
    {"OrderExitMenuGetsTheButtons",
     [](GameLists&) {
       addGame("x", 1);
       addGame("y", 2);
     },
     [](GameLists& t) {
       t.openGameList("Launcher Order");
       // The list opens with the focus on "Exit Menu", where Decrease has to leave the page and
       // not move a game.
       ASSERT_EQ(t.topPage()->currentIndex(), 0);
       t.press(kDecreaseButton);
       EXPECT_EQ(t.top(), "Game Options");
     }},
    {"SettingsListsOnlyOfferedGamesWithOptions",
     [](GameLists&) {
       addGame("with", 1);
       addGame("without", 2);
       addGame("disabled", 0);
       addGame("removed", 3, uint32_t(-1));
       // All but "without" get an option. So "disabled" and "removed" are missing from the list
       // because of their state, and "without" because it has nothing to set.
       for (const char* key : {"with", "disabled", "removed"})
         describe(optionsKeyOf(key), "Laps", "int", {dw("max", 9)});
     },
     [](GameLists& t) {
       t.openGameList("Game Settings");
       EXPECT_EQ(t.gameRows(), std::vector<std::string>{"Name of with"});
       t.focus("Name of with");
       t.press(kSetButton);
       ASSERT_EQ(t.top(), "Name of with");
       EXPECT_EQ(labelsOf(*t.topPage()), (std::vector<std::string>{"Exit Menu", "Reset to defaults", "Laps"}));
       t.focus("Laps");
       t.press(kSetButton);
       t.leaveTopPage();
       EXPECT_EQ(t.top(), "Game Settings");
       // "Laps" has no default and starts at 0, so one press of Set stores 1.
       EXPECT_EQ(readDword(optionsKeyOf("with").c_str(), "Laps", 0), 1u);
     }},
    {"SettingsWithExtendedAccessOffersRemovalOfEveryOfferedGame",
     [](GameLists& t) {
       t.context.extendedAccess = true;
       addGame("with", 1);
       addGame("without", 2);
       addGame("disabled", 0);
       describe(optionsKeyOf("with"), "Laps", "int");
     },
     [](GameLists& t) {
       t.openGameList("Game Settings");
       // With extended access the removal item alone is enough for a page, so "without" is listed
       // although it describes no options.
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of with", "Name of without"}));
       t.focus("Name of without");
       t.press(kSetButton);
       ASSERT_EQ(t.top(), "Name of without");
       // Removal asks for confirmation, which the helper gives; the key is gone while the game's
       // page is still open.
       t.confirm(kRemoveGameLabel);
       EXPECT_FALSE(testing::hasKey(appKey("without")));
       t.leaveTopPage();
       ASSERT_EQ(t.top(), "Game Settings");
       EXPECT_TRUE(t.item(t.topPage(), "Name of without")->isStatic()) << "a removed game cannot be entered again";
       t.leaveList();
       // The row of the removed game lasts until the list is left; entering again rebuilds the
       // list without it.
       t.focus("Game Settings");
       t.press(kSetButton);
       EXPECT_EQ(t.gameRows(), std::vector<std::string>{"Name of with"});
     }},
    {"ListsAreRebuiltOnEveryVisit",
     [](GameLists&) { addGame("a", 1); },
     [](GameLists& t) {
       t.openGameList("Launcher Selection");
       t.leaveList();
       // Added after the tree was built and the list was visited once, so only a rebuild on entry
       // can show it.
       addGame("b", 1);
       t.focus("Launcher Selection");
       t.press(kSetButton);
       EXPECT_EQ(t.gameRows(), (std::vector<std::string>{"Name of a", "Name of b"}));
     }},
};

// The games are in the store before the tree is built, and the buttons are pressed only after
// that.
TEST_P(ListCases, BehaveAsTheOperatorExpects) {
  GetParam().arrange(*this);
  buildWithGamePages();
  GetParam().actAndCheck(*this);
}

// The case's name replaces the running index in the test's name.
INSTANTIATE_TEST_SUITE_P(GameLists, ListCases, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- no games

class NoGames : public GameLists, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoGames, EveryListShowsNoGamesToDisplay) {
  addGame("gone", 1, uint32_t(-1));  // a removed game's minimal record
  // The front end has a record next to the games and even a log key with counts. It would turn up
  // in Launcher Selection or Game Statistics if it were taken for a game.
  writeText(appKey("Launch").c_str(), "name", "Front End");
  writeDword(std::string("Software\\Korvane\\Log\\Launch").c_str(), "Games", 3);
  buildWithGamePages();
  const std::string list = GetParam();
  // The statistics list hangs below another root entry than the other three lists, so it has its
  // own way in.
  if (list == "Game Statistics") openGameStatistics();
  else openGameList(list);
  // Exactly two rows: the statistics list shows no column legend either when there are no games.
  EXPECT_EQ(labelsOf(*topPage()), (std::vector<std::string>{"Exit Menu", kNoGamesLabel}));
  EXPECT_TRUE(topPage()->item(1)->isStatic());
  EXPECT_EQ(topPage()->item(1)->valueText(), "");
  // With one row that can take the focus, Select comes round to that row again.
  press(kSelectButton);
  EXPECT_EQ(topPage()->currentIndex(), 0) << "the focus never rests on the static row";
  press(kSetButton);
  EXPECT_EQ(top(), list == "Game Statistics" ? "Operator Console" : "Game Options");
}

INSTANTIATE_TEST_SUITE_P(GameLists, NoGames,
                         ::testing::Values("Launcher Selection", "Launcher Order", "Game Settings", "Game Statistics"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // The names of the lists hold spaces, which are not allowed in a test
                           // name.
                           std::erase(n, ' ');
                           return n;
                         });

// ------------------------------------------------------------- the pages as built and drawn

TEST_F(GameLists, TheRootPageOffersGameOptionsAndStatistics) {
  buildWithGamePages();
  // The stored order matters too: the two game entries come between "Coin Options" and "Clock
  // Settings".
  EXPECT_EQ(rootLabels(),
            (std::vector<std::string>{"Coin Options", "Game Options", "Statistics", "Clock Settings", "Exit to Game"}));
  enter("Game Options");
  EXPECT_EQ(labelsOf(*topPage()),
            (std::vector<std::string>{"Exit Menu", "Launcher Selection", "Launcher Order", "Game Settings"}));
  EXPECT_EQ(topPage()->selectLegend(), "Choose Menu");
  EXPECT_EQ(topPage()->setLegend(), "Enter Menu");
  // The expected texts for the Select and the Set button, in this order, for each list.
  const std::pair<const char*, std::pair<const char*, const char*>> legends[] = {
      {"Launcher Selection", {"Choose Game", "Enable / Disable"}},
      {"Launcher Order", {"Choose Game", "Change Order"}},
      {"Game Settings", {"Choose Game Menu", "Enter Game Menu"}},
  };
  for (const auto& [list, legend] : legends) {
    focus(list);
    press(kSetButton);
    EXPECT_EQ(topPage()->selectLegend(), legend.first) << list;
    EXPECT_EQ(topPage()->setLegend(), legend.second) << list;
    // The focus is on "Exit Menu" when a list opens, so this press returns to "Game Options" for
    // the next round.
    press(kSetButton);  // Exit Menu
  }
}

TEST_F(GameLists, ADisabledGameIsStruckThrough) {
  addGame("on", 1);
  addGame("off", 0);
  buildWithGamePages();
  openGameList("Launcher Selection");
  drawRecorded();
  // A strike is recognised as a line whose two ends have the same y. Exactly one is expected, at
  // 128 + 17 = 145, inside the row of the disabled game; a strike through "Name of on" would add a
  // second entry.
  std::vector<int> strikes;
  for (const DrawCall& c : calls)
    if (c.kind == DrawCall::Kind::kLine && c.points[0].y == c.points[1].y) strikes.push_back(c.points[0].y);
  // Rows: Exit Menu at 64, "Name of on" at 96, "Name of off" at 128.
  EXPECT_EQ(strikes, std::vector<int>{128 + 17});
  const DrawCall* off = text("Name of off");
  ASSERT_NE(off, nullptr);
  // Both bits must be set, hence the comparison with the full mask and not a test for nonzero.
  EXPECT_EQ(off->format & (kTextCenter | kTextBottom), unsigned(kTextCenter | kTextBottom));
}

TEST_F(GameLists, OrderPositionsAreDrawnRightAlignedBeforeTheName) {
  addGame("a", 1);
  // Twenty wide letters make a name that reaches into the column of the positions.
  addGame("b", 2, 0, std::string(20, 'W'));
  buildWithGamePages();
  openGameList("Launcher Order");
  drawRecorded();
  const DrawCall* first = text("1.");
  const DrawCall* second = text("2.");
  ASSERT_TRUE(first && second);
  // A short name leaves the position in its usual column, which ends at x = 160.
  EXPECT_EQ(first->rect.right, 160);
  EXPECT_TRUE(first->format & kTextRight);
  EXPECT_LT(second->rect.right, 160) << "a name wider than 305 px moves its position left";
  // However far the position moves to the left, it must not leave the screen.
  EXPECT_GE(second->rect.right, 0);
}

}  // namespace
}  // namespace krv::console
