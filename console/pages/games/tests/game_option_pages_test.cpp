// A game's option page as the game describes it under its Options key: the walk over
// the order list and the subkeys, every descriptor kind with its defaults, sub-pages,
// the defaults written after an upgrade, descriptions that are wrong in the ways a
// hand edit makes them wrong, and the delete actions kept inside the game's own
// folder and settings key.
#include <unistd.h>

#include <functional>
#include <memory>

#include "console/pages/games/tests/game_pages_world.h"

namespace krv::console {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::descValue;
using testing::dw;
using testing::GamePagesWorld;
using testing::hasKey;
using testing::hasSetting;
using testing::labelsOf;
using testing::tx;

// The two keys below are made from this string. Globals of one source file are set up in the order
// they are defined, so it has to stay first; the case tables further down use all three.
const std::string kGame = "race";
const std::string kOptions = optionsKeyOf(kGame);
const std::string kGameKey = testing::appKey(kGame);

// Holds one installed game, "Road Race", whose options key is still empty. A test first describes
// options in the store and then calls openOptions, since the rows are made when the page is built.
class OptionPages : public GamePagesWorld {
 public:
  // The base class prepares the store and the stack, so it has to run before the game is added.
  void SetUp() override {
    GamePagesWorld::SetUp();
    testing::addGame(kGame, 1, 0, "Road Race");
  }

  // Builds the game's option page as Game Settings does and shows it.
  ownedPage* openOptions(bool extended = false) {
    // Must be set before the page is built, because the builder decides by it whether hidden
    // options and the removal row are made.
    context.extendedAccess = extended;
    // A second call destroys the page of the first one, so item pointers taken earlier must not be
    // used after it. The record is loaded anew, too.
    holder.reset(buildGameOptionPage(stack.get(), loadGameRecord(kGame), context));
    // A game with nothing to offer gives no page; then nothing is pushed and the caller gets null.
    if (holder.get()) stack->pushPage(holder.get());
    return holder.get();
  }
  ownedPage* optionPage() const { return holder.get(); }

  // The labels of the game's own items (after "Exit Menu" and "Reset to defaults").
  std::vector<std::string> optionLabels() const {
    std::vector<std::string> all = labelsOf(*holder.get());
    // The first two rows are the same for every game with options. The min keeps the start of the
    // range from passing the end of a shorter page.
    return std::vector<std::string>(all.begin() + std::min<size_t>(2, all.size()), all.end());
  }
  menuItem* option(const std::string& label) const { return item(holder.get(), label); }

  template <class T>
  T* optionAs(const std::string& label) const {
    return dynamic_cast<T*>(option(label));
  }

  platform::DebugCapture log;
  // Destroyed before the stack in the base class, since members of the derived class go first; the
  // page can still reach its stack while it is destroyed.
  pageHolder holder;
};

// ------------------------------------------------------------- the walk and the kinds

struct OptionCase {
  const char* name;
  // Takes no fixture, because it only writes to the store and runs before the page exists.
  std::function<void()> describe;  // the options key as the game wrote it
  // Runs with the page already open and on top, built without extended access.
  std::function<void(OptionPages&)> check;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionCases : public OptionPages, public ::testing::WithParamInterface<OptionCase> {};

// Each case describes the options of one game and then checks the rows that result, the values
// they show and what the buttons store.
const OptionCase kOptionCases[] = {
    {"OrderListFirstThenTheOtherSubkeys",
     [] {
       // The unnamed value of the options key is the order list, with names parted by semicolons.
       // "Laps" is described before "Speed", so only the list can put "Speed" first; "Mirror" is
       // not in the list and follows after it.
       writeText(kOptions.c_str(), nullptr, "Speed;Laps");
       describe(kOptions, "Laps", "int", {dw("max", 9)});
       describe(kOptions, "Speed", "int", {dw("max", 9)});
       describe(kOptions, "Mirror", "int", {dw("max", 1)});
     },
     [](OptionPages& t) {
       EXPECT_EQ(t.optionLabels(), (std::vector<std::string>{"Speed", "Laps", "Mirror"}));
     }},
    {"EnumChoicesEndAtTheFirstMissingNumber",
     [] { describe(kOptions, "Track", "enum", {tx("0", "Desert"), tx("1", "Canyon"), tx("3", "Coast")}); },
     [](OptionPages& t) {
       // No default is described, so the enum starts at choice 0. Choice 2 is missing, which ends
       // the choices after "Canyon"; "Coast" at 3 is never reached.
       ASSERT_EQ(t.valueOf("Track"), "Desert");
       t.focus("Track");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Track"), "Canyon");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Track"), "Desert") << "two choices: the second press wraps";
       // The fallback 9 differs from the expected 0, so a value that was never stored fails the
       // check.
       EXPECT_EQ(readDword(kOptions.c_str(), "Track", 9), 0u);
     }},
    {"FloatWithoutStepStepsByOneTenthWithOneDecimal",
     [] { describe(kOptions, "Grip", "float", {tx("min", "0"), tx("max", "2"), tx("default", "0.5")}); },
     [](OptionPages& t) {
       EXPECT_EQ(t.valueOf("Grip"), "0.5");
       t.focus("Grip");
       t.press(kSetButton);
       // 0.5 plus the step of 0.1 that is used when none is described.
       EXPECT_EQ(t.valueOf("Grip"), "0.6");
       // Floats are stored as text with six decimals, whatever the number of decimals on the
       // screen.
       EXPECT_EQ(readText(kOptions.c_str(), "Grip", ""), "0.600000");
     }},
    {"HiddenDescriptorIsNotShownToTheOperator",
     [] {
       describe(kOptions, "Laps", "int", {dw("max", 9)});
       describe(kOptions, "Debug", "int", {dw("hidden", 1), dw("default", 3)});
     },
     [](OptionPages& t) {
       EXPECT_EQ(t.optionLabels(), std::vector<std::string>{"Laps"});
       // No row was built, so nothing stored the default 3. The next call writes it without any
       // page being opened.
       EXPECT_FALSE(hasSetting(kOptions, "Debug")) << "a default is written only by the item built";
       writeOptionDefaults();
       EXPECT_EQ(readDword(kOptions.c_str(), "Debug", 0), 3u) << "the defaults writer includes hidden options";
     }},
    {"HiddenDescriptorIsShownWithExtendedAccess",
     [] { describe(kOptions, "Debug", "int", {dw("hidden", 1)}); },
     [](OptionPages& t) {
       // The page opened by the test body was built without extended access, so it is built again.
       // The same setting also adds the removal row at the end.
       t.openOptions(true);
       EXPECT_EQ(t.optionLabels(), (std::vector<std::string>{"Debug", kRemoveGameLabel}));
     }},
    {"DelRegValWithoutSeparatorDoesNothing",
     [] {
       // The path holds no backslash and so names no key. A value "Best" is planted in the options
       // key and in the game's key, the two places a loose reading could end up in.
       describe(kOptions, "Clear", "delRegVal", {tx("path", "Best")});
       writeDword(kOptions.c_str(), "Best", 7);
       writeDword(kGameKey.c_str(), "Best", 8);
     },
     [](OptionPages& t) {
       // Counting starts after the page was opened, so values stored by building it do not count.
       t.countStoreChanges();
       t.confirm("Clear");
       // An action that finds nothing to do is reported as done and not as failed.
       EXPECT_EQ(t.valueOf("Clear"), kConfirmDone);
       EXPECT_EQ(t.storeChanges(), 0);
     }},
    {"PlainDwordInTheOrderListIsShownReadOnly",
     [] {
       // "Version" is a plain value of the options key and not a subkey with a description; naming
       // it in the order list is what gives it a row.
       writeText(kOptions.c_str(), nullptr, "Version;Laps");
       writeDword(kOptions.c_str(), "Version", 42);
       describe(kOptions, "Laps", "int", {dw("max", 9)});
     },
     [](OptionPages& t) {
       ASSERT_EQ(t.optionLabels(), (std::vector<std::string>{"Version", "Laps"}));
       menuItem* version = t.option("Version");
       EXPECT_EQ(version->valueText(), "42");
       EXPECT_TRUE(version->isStatic());
       t.focus("Laps");
       // Three rows can take the focus: "Exit Menu", "Reset to defaults" and "Laps". Four presses
       // therefore go once round the whole page and pass "Version" on the way.
       for (int i = 0; i < 4; ++i) {
         t.press(kSelectButton);
         EXPECT_NE(t.optionPage()->currentItem(), version) << "the focus skips it";
       }
       t.press(kSetButton);
       EXPECT_EQ(readDword(kOptions.c_str(), "Version", 0), 42u);
     }},
    {"ResetToDefaultsLeavesReadOnlyRowsAsTheGameKeepsThem",
     [] {
       // Three read-only rows of different content, a number, a zero and a text, stand before one
       // real setting.
       writeText(kOptions.c_str(), nullptr, "Version;Best;Build;Laps");
       writeDword(kOptions.c_str(), "Version", 42);
       writeDword(kOptions.c_str(), "Best", 0);
       writeText(kOptions.c_str(), "Build", "2024-03 release");
       describe(kOptions, "Laps", "int", {dw("max", 9), dw("default", 3)});
       // Differs from the default 3, so that the reset has something to change.
       writeDword(kOptions.c_str(), "Laps", 7);
     },
     [](OptionPages& t) {
       t.confirm(kResetToDefaultsLabel);
       EXPECT_EQ(readDword(kOptions.c_str(), "Laps", 0), 3u) << "the setting is reset";
       EXPECT_EQ(t.valueOf("Laps"), "3");
       EXPECT_EQ(readDword(kOptions.c_str(), "Version", 0), 42u) << "a read-only number is never reset";
       EXPECT_EQ(t.valueOf("Version"), "42");
       // Asks whether the value exists, since reading it with a fallback of 0 could not tell a
       // kept 0 from a deleted value.
       EXPECT_TRUE(hasSetting(kOptions, "Best"));
       EXPECT_EQ(readText(kOptions.c_str(), "Build", ""), "2024-03 release");
       // A read-only row is made only for a value that exists, so a reset that deleted one would
       // show here as a missing row.
       t.openOptions();
       EXPECT_EQ(t.optionLabels(), (std::vector<std::string>{"Version", "Best", "Build", "Laps"}))
           << "the rows are still there the next time";
     }},
    {"PlainTextInTheOrderListShowsItsText",
     [] {
       // The same as the number above, but for a text: the row shows it unchanged.
       writeText(kOptions.c_str(), nullptr, "Build");
       writeText(kOptions.c_str(), "Build", "2024-03 release");
     },
     [](OptionPages& t) { EXPECT_EQ(t.valueOf("Build"), "2024-03 release"); }},
    {"NamesThatAreNeitherSubkeyNorValueGiveNoRow",
     [] {
       // Covers a name that has nothing behind it, an empty name between two semicolons and an
       // empty one at the end.
       writeText(kOptions.c_str(), nullptr, "Ghost;;Laps;");
       describe(kOptions, "Laps", "int");
     },
     [](OptionPages& t) { EXPECT_EQ(t.optionLabels(), std::vector<std::string>{"Laps"}); }},
    {"IntegerShowsItsFormatAndScaleAndStoresItsAbsentDefault",
     [] {
       describe(kOptions, "Time", "int",
                {tx("name", "Race Time"), tx("format", "%0.1f min"), tx("scale", "0.5"), dw("min", 2), dw("max", 20),
                 dw("step", 2), dw("default", 6)});
     },
     [](OptionPages& t) {
       // The scale applies to the display only: the default 6 times 0.5 is 3.0.
       EXPECT_EQ(t.valueOf("Race Time"), "3.0 min");
       EXPECT_EQ(readDword(kOptions.c_str(), "Time", 0), 6u) << "opening the page stores the absent default";
       t.focus("Race Time");
       // One step of 2 takes the stored 6 down to 4, which is shown as 4 * 0.5 = 2.0.
       t.press(kDecreaseButton);
       EXPECT_EQ(t.valueOf("Race Time"), "2.0 min");
       // The store holds the unscaled number.
       EXPECT_EQ(readDword(kOptions.c_str(), "Time", 0), 4u);
     }},
    {"StoredValueIsShownAndKept",
     [] {
       describe(kOptions, "Laps", "INT", {dw("max", 9), dw("default", 3)});
       // Stored before the page is opened, so 5 must win over the described default 3.
       writeDword(kOptions.c_str(), "Laps", 5);
     },
     [](OptionPages& t) {
       EXPECT_EQ(t.valueOf("Laps"), "5") << "kinds compare without case";
       EXPECT_EQ(readDword(kOptions.c_str(), "Laps", 0), 5u);
     }},
    {"MenuOpensASubPageThatTheParentResets",
     [] {
       // The options of a "menu" lie under an Options key of its own, one level below its
       // descriptor. Its name serves as the row's label and as the title of the sub-page.
       describe(kOptions, "Car", "menu", {tx("name", "Car Setup")});
       describe(kOptions + "\\Car\\Options", "Gears", "int", {dw("max", 6), dw("default", 4)});
     },
     [](OptionPages& t) {
       ASSERT_EQ(t.optionLabels(), std::vector<std::string>{"Car Setup"});
       t.focus("Car Setup");
       t.press(kSetButton);
       ASSERT_EQ(t.top(), "Car Setup");
       EXPECT_EQ(labelsOf(*t.topPage()), (std::vector<std::string>{"Exit Menu", "Reset to defaults", "Gears"}));
       t.focus("Gears");
       t.press(kSetButton);
       // One press takes "Gears" from its default 4 to 5, which gives the parent's reset something
       // to undo.
       EXPECT_EQ(readDword((kOptions + "\\Car\\Options").c_str(), "Gears", 0), 5u);
       t.leaveTopPage();
       ASSERT_EQ(t.top(), "Road Race");
       t.confirm(kResetToDefaultsLabel);
       EXPECT_EQ(readDword((kOptions + "\\Car\\Options").c_str(), "Gears", 0), 4u) << "the parent resets the sub-page";
     }},
    {"DeleteDescriptorWithoutPathGivesNoRow",
     [] {
       // A delete descriptor has to say what to delete. Without a path it gives no row, while the
       // option next to it still gets one.
       describe(kOptions, "Wipe", "delFile");
       describe(kOptions, "Laps", "int");
     },
     [](OptionPages& t) { EXPECT_EQ(t.optionLabels(), std::vector<std::string>{"Laps"}); }},
    {"DelRegKeyDeletesTheGamesKeyWithItsSubkeys",
     [] {
       describe(kOptions, "Scores", "delRegKey", {tx("name", "Clear High Scores"), tx("path", kGameKey + "\\Scores")});
       // The key to delete has both a value and a subkey with a value of its own, so the delete
       // has to go down the tree.
       writeDword((kGameKey + "\\Scores\\Track1").c_str(), "Best", 99);
       writeDword((kGameKey + "\\Scores").c_str(), "Count", 1);
     },
     [](OptionPages& t) {
       t.confirm("Clear High Scores");
       EXPECT_EQ(t.valueOf("Clear High Scores"), kConfirmDone);
       EXPECT_FALSE(hasKey(kGameKey + "\\Scores"));
       EXPECT_TRUE(hasKey(kGameKey)) << "only the named key goes";
     }},
    {"DelRegValDeletesOneValueOfTheGamesKey",
     [] {
       // The last component of the path is the name of the value, and what stands before it is the
       // key.
       describe(kOptions, "Best", "delRegVal", {tx("path", kGameKey + "\\Best")});
       writeDword(kGameKey.c_str(), "Best", 99);
     },
     [](OptionPages& t) {
       t.confirm("Best");
       EXPECT_FALSE(hasSetting(kGameKey, "Best"));
       // A neighbouring value of the same key stays, so one value was deleted and not the key.
       EXPECT_TRUE(hasSetting(kGameKey, "launchPriority"));
     }},
};

TEST_P(OptionCases, AreBuiltAsTheGameDescribesThem) {
  GetParam().describe();
  // Asserted and not just expected, because the checks below use the page without asking again.
  ASSERT_NE(openOptions(), nullptr);
  ASSERT_EQ(top(), "Road Race");
  // These two rows come first on every page of this table; optionLabels skips them by their count
  // alone.
  EXPECT_EQ(labelsOf(*optionPage())[0], kExitMenuLabel);
  EXPECT_EQ(labelsOf(*optionPage())[1], kResetToDefaultsLabel);
  GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(GameOptions, OptionCases, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionPages, AGameWithoutOptionsHasNoPageUnlessItCanBeRemoved) {
  EXPECT_EQ(buildGameOptionPage(stack.get(), loadGameRecord(kGame), context), nullptr);
  context.extendedAccess = true;
  // The local holder owns the page and destroys it at the end of the test; the page is never
  // pushed.
  pageHolder page(buildGameOptionPage(stack.get(), loadGameRecord(kGame), context));
  ASSERT_NE(page.get(), nullptr);
  // With no options there is nothing to reset, so "Reset to defaults" is missing as well.
  EXPECT_EQ(labelsOf(*page.get()), (std::vector<std::string>{"Exit Menu", kRemoveGameLabel}));
}

TEST_F(OptionPages, OpeningThePageAgainKeepsWhatTheOperatorSet) {
  describe(kOptions, "Laps", "int", {dw("max", 9), dw("default", 3)});
  openOptions();
  focus("Laps");
  // One press takes the default 3 to 4, and building the page again must not store the default
  // over it.
  press(kSetButton);
  openOptions();
  EXPECT_EQ(valueOf("Laps"), "4");
}

// ------------------------------------------------------------- defaults after an upgrade

TEST_F(OptionPages, WriteOptionDefaultsStoresEveryAbsentDefaultOfEveryGameAndNothingElse) {
  testing::addGame("boat", 0);  // disabled games get their defaults too
  const std::string boat = optionsKeyOf("boat");
  describe(kOptions, "Laps", "int", {dw("default", 3)});
  // The default is given as "0.25" but stored in the item's own form, "0.250000".
  describe(kOptions, "Grip", "float", {tx("default", "0.25")});
  describe(kOptions, "Track", "enum", {tx("0", "A"), tx("1", "B"), dw("default", 1)});
  describe(kOptions, "Car", "menu");
  // The option is hidden and lies on a sub-page at the same time, so the writer has to go into
  // menus and include what the operator does not see.
  describe(kOptions + "\\Car\\Options", "Gears", "int", {dw("default", 5), dw("hidden", 1)});
  // An action among the options: the writer builds its item along with the others but must not run
  // it, so the key written on the next line has to survive.
  describe(kOptions, "Wipe", "delRegKey", {tx("path", kGameKey + "\\Scores")});
  writeDword((kGameKey + "\\Scores").c_str(), "Best", 1);
  describe(boat, "Waves", "int", {dw("default", 2)});
  // Already stored, so the default 1 described below must not replace the 17.
  writeDword(boat.c_str(), "Kept", 17);
  describe(boat, "Kept", "int", {dw("default", 1)});
  writeDword(testing::appKey("Launch").c_str(), "launchPriority", 1);
  // Makes the record of the front end look like a game with one option.
  writeText((testing::appKey("Launch") + "\\Options\\X").c_str(), nullptr, "int");

  // Called directly, with no page opened before it.
  writeOptionDefaults();
  EXPECT_EQ(readDword(kOptions.c_str(), "Laps", 0), 3u);
  EXPECT_EQ(readText(kOptions.c_str(), "Grip", ""), "0.250000");
  EXPECT_EQ(readDword(kOptions.c_str(), "Track", 0), 1u);
  EXPECT_EQ(readDword((kOptions + "\\Car\\Options").c_str(), "Gears", 0), 5u);
  EXPECT_EQ(readDword(boat.c_str(), "Waves", 0), 2u);
  EXPECT_EQ(readDword(boat.c_str(), "Kept", 0), 17u);
  EXPECT_TRUE(hasSetting(kGameKey + "\\Scores", "Best")) << "building an action runs nothing";
  EXPECT_FALSE(hasSetting(testing::appKey("Launch") + "\\Options", "X")) << "the front end is not a game";
  // The pages built to store the defaults must leave nothing behind in the operator's stack.
  EXPECT_EQ(stack->registeredPages(), 0) << "the scratch pages belong to no stack";
}

// ------------------------------------------------------------- wrong descriptions

struct WrongSchema {
  const char* name;
  std::function<void()> describe;
  // An empty list means that the descriptor was left out, though the page itself must still open
  // with its fixed rows.
  std::vector<std::string> rows;  // the game's rows that result
  // Must not be null, since the test reads its first character to see whether a log line is
  // expected.
  const char* logged;             // a fragment of the log line that explains it ("" = none needed)
  // Optional: an empty function is skipped by the test.
  std::function<void(OptionPages&)> check = {};
};
void PrintTo(const WrongSchema& c, std::ostream* os) { *os << c.name; }

class WrongSchemas : public OptionPages, public ::testing::WithParamInterface<WrongSchema> {};

// Far longer than the 63 characters that a label keeps.
const std::string k600(600, 'L');

// A descriptor is a subkey whose unnamed value holds its kind as text. Each case breaks one thing:
// where no item can be made of it the row is left out, otherwise the faulty number is replaced and
// the row stays usable.
const WrongSchema kWrongSchemas[] = {
    {"UnknownKind", [] { describe(kOptions, "Laps", "slider"); }, {}, "unknown kind \"slider\""},
    {"KindStoredAsANumber",
     [] { writeDword((kOptions + "\\Laps").c_str(), nullptr, 1); },
     {},
     "without its kind"},
    {"EnumWithoutChoices", [] { describe(kOptions, "Track", "enum", {dw("default", 0)}); }, {}, "without choice \"0\""},
    {"EnumWithOnlyChoiceOne", [] { describe(kOptions, "Track", "enum", {tx("1", "B")}); }, {}, "without choice"},
    {"EnumWithOneChoiceStaysOnIt",
     [] { describe(kOptions, "Track", "enum", {tx("0", "Only")}); },
     {"Track"},
     "",
     [](OptionPages& t) {
       // With a single choice both buttons wrap onto that same choice, and 0 stays stored.
       t.focus("Track");
       t.press(kSetButton);
       t.press(kDecreaseButton);
       EXPECT_EQ(t.valueOf("Track"), "Only");
       EXPECT_EQ(readDword(kOptions.c_str(), "Track", 9), 0u);
     }},
    {"EnumChoiceStoredAsANumberEndsTheChoices",
     [] { describe(kOptions, "Track", "enum", {tx("0", "A"), dw("1", 5), tx("2", "C")}); },
     {"Track"},
     "choice 1 is not a text",
     [](OptionPages& t) {
       // Choice 1 is a number, so the list ends after "A" even though choice 2 is a proper text.
       // Set has nowhere else to go.
       t.focus("Track");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Track"), "A");
     }},
    {"MinAboveMax",
     [] { describe(kOptions, "Laps", "int", {dw("min", 10), dw("max", 2), dw("default", 5)}); },
     {"Laps"},
     "limits are swapped",
     [](OptionPages& t) {
       // With the limits swapped to 2..10 the default 5 is valid: five presses reach 10, and the
       // sixth wraps to 2.
       t.focus("Laps");
       for (int i = 0; i < 5; ++i) t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Laps"), "10");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Laps"), "2") << "wraps within 2..10";
     }},
    {"FloatMinAboveMax",
     [] { describe(kOptions, "Grip", "float", {tx("min", "1"), tx("max", "0"), tx("default", "0.95")}); },
     {"Grip"},
     "limits are swapped",
     [](OptionPages& t) {
       // The limits become 0..1. From 0.95 a step of 0.1 would pass 1, so the value wraps to 0.
       t.focus("Grip");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Grip"), "0.0");
     }},
    {"LabelOf600Characters",
     [] { describe(kOptions, "Laps", "int", {tx("name", k600)}); },
     {std::string(kOptionLabelMax, 'L')},
     "the first 63 are shown"},
    {"StepZero",
     [] { describe(kOptions, "Laps", "int", {dw("max", 9), dw("step", 0)}); },
     {"Laps"},
     "never move",
     [](OptionPages& t) {
       // A step of 0 is replaced by 1, so a single press takes the value from 0 to 1.
       t.focus("Laps");
       t.press(kSetButton);
       EXPECT_EQ(t.valueOf("Laps"), "1");
     }},
    {"NegativeFloatStep", [] { describe(kOptions, "Grip", "float", {tx("step", "-1")}); }, {"Grip"}, "never move"},
    {"NumbersOfTheWrongTypeAreNotConverted",
     [] {
       // The types are crossed on purpose: texts where an integer option needs DWORDs, and DWORDs
       // where a float option needs texts.
       describe(kOptions, "Laps", "int", {tx("max", "9"), tx("default", "4")});
       describe(kOptions, "Grip", "float", {dw("default", 3), dw("scale", 2)});
     },
     {"Grip", "Laps"},
     "is not stored as",
     [](OptionPages& t) {
       // The described defaults 4 and 3 are ignored and not converted, so both options start at
       // zero.
       EXPECT_EQ(t.valueOf("Laps"), "0");
       EXPECT_EQ(t.valueOf("Grip"), "0.0");
     }},
    {"FloatThatIsNoNumber",
     [] { describe(kOptions, "Grip", "float", {tx("default", "nan"), tx("max", "lots")}); },
     {"Grip"},
     "is not a number"},
    {"FormatThatIsNoNumberFormat",
     [] { describe(kOptions, "Laps", "int", {tx("format", "%s%s%n"), dw("default", 3)}); },
     {"Laps"},
     "not a number format",
     [](OptionPages& t) { EXPECT_EQ(t.valueOf("Laps"), "3"); }},
    {"MenuWithoutOptions", [] { describe(kOptions, "Car", "menu"); }, {}, "without an Options key"},
    {"NamesThatLeadElsewhere",
     [] {
       // Both entries of the order list hold backslashes and are paths, not names of direct
       // subkeys. The second one leads to a descriptor that really exists, so only the check of
       // the name keeps "Gears" off this page.
       writeText(kOptions.c_str(), nullptr, "..\\..\\race\\Options\\Laps;Car\\Options\\Gears");
       describe(kOptions + "\\Car\\Options", "Gears", "int");
       writeDword((kOptions + "\\Car").c_str(), nullptr, 0);  // Car itself gives no item
     },
     {},
     "is not a name"},
    {"OrderListThatIsANumber",
     [] {
       // The list cannot be used, but the options are still found by walking the subkeys.
       writeDword(kOptions.c_str(), nullptr, 5);
       describe(kOptions, "Laps", "int");
     },
     {"Laps"},
     "order list is not a text"},
    {"OrderListLongerThan511Characters",
     [] {
       // Only "Mir" of "Mirror" is within the first 511 characters: the order is lost,
       // the subkeys still come in the store's order.
       writeText(kOptions.c_str(), nullptr, std::string(507, 'x') + ";Mirror;Laps");
       // Without a usable order list the two options come as the store lists its subkeys, "Laps"
       // before "Mirror".
       describe(kOptions, "Laps", "int");
       describe(kOptions, "Mirror", "int");
     },
     {"Laps", "Mirror"},
     ""},
    {"SubkeyNameLongerThan31Characters",
     [] { describe(kOptions, std::string(40, 'N'), "int"); },
     {},
     "longer than 31"},
    {"SubPagesNestedBeyondTheLimit",
     [] {
       std::string key = kOptions;
       // Forty levels, five times the limit of 8. Each round describes a menu and then moves into
       // the Options key of that menu.
       for (int i = 0; i < 40; ++i) {
         describe(key, "Deeper", "menu");
         key += "\\Deeper\\Options";
       }
       // Gives the innermost menu an Options key too, so that the limit is what stops the descent
       // and not a missing key.
       describe(key, "Bottom", "int");
     },
     {"Deeper"},
     "nested deeper than 8",
     [](OptionPages& t) {
       int depth = 0;
       // Goes down one page for each "Deeper" row found and ends on the first page without one.
       while (t.item(t.topPage(), "Deeper")) {
         t.focus("Deeper");
         t.press(kSetButton);
         ++depth;
       }
       EXPECT_EQ(depth, kOptionPageDepthMax);
       // The page at the limit is a normal page with its fixed rows; the menu that would go deeper
       // is just left out of it.
       EXPECT_EQ(labelsOf(*t.topPage()), (std::vector<std::string>{"Exit Menu", "Reset to defaults"}));
       // A reset with no options below it must work as well.
       t.confirm(kResetToDefaultsLabel);
     }},
};

TEST_P(WrongSchemas, GiveAClearRowOrNoRowAndALogLine) {
  // The description has to be in the store before the page is opened, since the log lines looked
  // for below come from building the page.
  GetParam().describe();
  ASSERT_NE(openOptions(), nullptr);
  EXPECT_EQ(optionLabels(), GetParam().rows);
  if (*GetParam().logged) {
    bool found = false;
    // One line holding the fragment is enough; other lines may stand beside it.
    for (const std::string& line : log.lines()) found |= line.find(GetParam().logged) != std::string::npos;
    EXPECT_TRUE(found) << "no log line holds \"" << GetParam().logged << "\"";
  }
  if (GetParam().check) GetParam().check(*this);
  // Select and Set take turns, so the focus moves to a row and the next press acts there, which
  // covers all kinds of rows, the exit row included.
  for (int i = 0; i < 40; ++i) press(i % 2 ? kSetButton : kSelectButton);  // and the page keeps working
  // Drawing must cope as well with the labels and numbers that were cut or replaced.
  drawRecorded();
}

INSTANTIATE_TEST_SUITE_P(GameOptions, WrongSchemas, ::testing::ValuesIn(kWrongSchemas),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- delete actions stay inside the game

// The game's folder holds scores.dat, cache/ (with a link to the outside), a link
// "out" to a folder outside and a link "outfile" to a file outside; beside it are
// another game's folder and a folder outside the install root.
class OptionActions : public OptionPages {
 public:
  // The base class adds the game "race" first. What follows gives that game files, keys and audits
  // to delete, and puts similar ones outside its reach to show that they stay.
  void SetUp() override {
    OptionPages::SetUp();
    folder = gameFolder(kGame);
    other = gameFolder("other");
    outside = world.path("outside");
    fs::create_directories(outside);
    fs::create_directories(folder + "/cache/deep");
    testkit::writeFile(folder + "/scores.dat", "1");
    testkit::writeFile(folder + "/cache/deep/a.bin", "1");
    testkit::writeFile(other + "/keep.dat", "1");
    testkit::writeFile(outside + "/keep.dat", "1");
    // Three links lead out of the game's folder: a folder link and a file link at the top, and a
    // folder link inside cache. The last one lies in a tree that may be deleted, so the delete
    // meets it on its way.
    fs::create_directory_symlink(outside, folder + "/out");
    fs::create_symlink(outside + "/keep.dat", folder + "/outfile");
    fs::create_directory_symlink(outside, folder + "/cache/link");
    fs::permissions(folder + "/scores.dat", fs::perms::owner_read);  // read-only: cleared first
    testing::addGame("other");
    writeDword(testing::appKey("other").c_str(), "Best", 1);
    // Gives the game something of its own to delete: a subkey with a value, and a value directly
    // in its key.
    writeDword((kGameKey + "\\Scores").c_str(), "Best", 1);
    writeDword(kGameKey.c_str(), "Best", 1);
    // Audit keys for the game itself, for another game and for "racer", whose name merely begins
    // with "race", and a cabinet total in the key they all share. Only the first of these belongs
    // to the game.
    writeDword((std::string(kLogKey) + "\\race").c_str(), "Games", 5);
    writeDword((std::string(kLogKey) + "\\race\\Audits").c_str(), "AuditPlays", 5);
    writeDword((std::string(kLogKey) + "\\other").c_str(), "Games", 2);
    writeDword((std::string(kLogKey) + "\\racer").c_str(), "Games", 2);
    writeDword(kLogKey, "totalCoins", 40);
  }

  // The record is read again at each call, so a test that changes the game's stored path gets a
  // scope made from the new path.
  optionScope scope() const { return optionScopeFor(loadGameRecord(kGame), false); }
  bool exists(const std::string& path) const {
    std::error_code ec;
    // symlink_status looks at the link itself and does not follow it, so a link counts as existing
    // whatever it points to. The error code keeps a missing path from throwing.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
  }
  // What no action may touch, whether it was carried out or refused.
  void expectOutsideUntouched() const {
    EXPECT_TRUE(exists(outside + "/keep.dat"));
    EXPECT_TRUE(exists(other + "/keep.dat"));
    EXPECT_TRUE(hasSetting(testing::appKey("other"), "Best"));
  }

  std::string folder, other, outside;
};

struct ActionCase {
  const char* name;
  optionKind kind;
  std::string path;
  // Stands for two checks at once: the result of the action, and whether the log holds a refusal.
  bool allowed;
  // May be left empty when the result and the common checks say enough.
  std::function<void(OptionActions&)> check;
};
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ActionCases : public OptionActions, public ::testing::WithParamInterface<ActionCase> {};

// The paths are written as a game would write them, with the cabinet's drive and backslashes;
// "C:\Games\race" is the folder set up by the fixture. Most refusals come with a close relative
// that is allowed, so that the border between them is tested from both sides.
const ActionCase kActionCases[] = {
    {"FileInsideTheFolderEvenReadOnly", optionKind::deleteFile, "C:\\Games\\race\\scores.dat", true,
     [](OptionActions& t) { EXPECT_FALSE(t.exists(t.folder + "/scores.dat")); }},
    {"FileThroughDotDotIntoAnotherGame", optionKind::deleteFile, "C:\\Games\\race\\..\\other\\keep.dat", false, {}},
    {"FileThroughALinkedFolder", optionKind::deleteFile, "C:\\Games\\race\\out\\keep.dat", false, {}},
    {"FileThatIsALinkToTheOutside", optionKind::deleteFile, "C:\\Games\\race\\outfile", false,
     [](OptionActions& t) { EXPECT_TRUE(t.exists(t.folder + "/outfile")); }},
    {"FileGivenAsALocalPathOutside", optionKind::deleteFile, "OUTSIDE/keep.dat", false, {}},
    {"MissingFileInsideIsNoRefusal", optionKind::deleteFile, "C:\\Games\\race\\none.dat", true, {}},
    {"DirectoryInsideWithALinkInIt", optionKind::deletePath, "C:\\Games\\race\\cache", true,
     [](OptionActions& t) {
       // The tree goes together with the link in it, while the common check afterwards finds the
       // link's target still there.
       EXPECT_FALSE(t.exists(t.folder + "/cache"));
       EXPECT_TRUE(t.exists(t.folder + "/scores.dat"));
     }},
    {"DirectoryThroughDotDotThatStaysInside", optionKind::deletePath, "C:\\Games\\race\\cache\\..\\cache\\deep", true,
     [](OptionActions& t) {
       // What counts is where the path ends after its ".." is resolved: it is inside the folder,
       // so just "deep" is deleted and its parent stays.
       EXPECT_FALSE(t.exists(t.folder + "/cache/deep"));
       EXPECT_TRUE(t.exists(t.folder + "/cache"));
     }},
    {"TheInstallFolderItself", optionKind::deletePath, "C:\\Games\\race", false,
     [](OptionActions& t) { EXPECT_TRUE(t.exists(t.folder + "/scores.dat")); }},
    {"TheInstallFolderWithATrailingSeparator", optionKind::deletePath, "C:\\Games\\race\\", false, {}},
    {"TheInstallFolderThroughAMissingName", optionKind::deletePath, "C:\\Games\\race\\none\\..", false,
     [](OptionActions& t) { EXPECT_TRUE(t.exists(t.folder + "/scores.dat")); }},
    {"TheGamesFolder", optionKind::deletePath, "C:\\Games\\race\\..", false, {}},
    {"TheInstallRoot", optionKind::deletePath, "C:\\Korvane", false, {}},
    {"ALinkedFolder", optionKind::deletePath, "C:\\Games\\race\\out", false,
     [](OptionActions& t) { EXPECT_TRUE(t.exists(t.folder + "/out")); }},
    {"KeyBelowTheGamesKey", optionKind::deleteKey, "SOFTWARE\\korvane\\apps\\RACE\\Scores", true,
     [](OptionActions&) { EXPECT_FALSE(hasKey(kGameKey + "\\Scores")); }},
    {"TheGamesOwnKey", optionKind::deleteKey, kGameKey, false, {}},
    {"AnotherGamesKey", optionKind::deleteKey, testing::appKey("other"), false, {}},
    {"AKeyThroughDotDot", optionKind::deleteKey, kGameKey + "\\..\\other", false,
     [](OptionActions&) { EXPECT_TRUE(hasKey(testing::appKey("other"))); }},
    {"AKeyWithEmptyComponents", optionKind::deleteKey, "Software\\\\Korvane\\Apps\\race\\\\Scores\\", true,
     [](OptionActions&) { EXPECT_FALSE(hasKey(kGameKey + "\\Scores")); }},
    {"ValueOfTheGamesKey", optionKind::deleteValue, kGameKey + "\\Best", true,
     [](OptionActions&) { EXPECT_FALSE(hasSetting(kGameKey, "Best")); }},
    {"ValueOfTheCabinet", optionKind::deleteValue, "Software\\Korvane\\RootPath", false,
     [](OptionActions&) { EXPECT_TRUE(hasSetting(kRootKey, "RootPath")); }},
    {"ValueOfAnotherGame", optionKind::deleteValue, testing::appKey("other") + "\\Best", false, {}},
    {"KeyBelowTheGamesAuditKey", optionKind::deleteKey, std::string(kLogKey) + "\\race\\Audits", true,
     [](OptionActions&) {
       // Deleting the subkey leaves the starts and continues in the key above it.
       EXPECT_FALSE(hasKey(std::string(kLogKey) + "\\race\\Audits"));
       EXPECT_TRUE(hasSetting(std::string(kLogKey) + "\\race", "Games"));
     }},
    {"TheGamesAuditKeyItself", optionKind::deleteKey, std::string(kLogKey) + "\\RACE", true,
     [](OptionActions&) { EXPECT_FALSE(hasKey(std::string(kLogKey) + "\\race")); }},
    {"ValueOfTheGamesAuditKey", optionKind::deleteValue, std::string(kLogKey) + "\\race\\Games", true,
     [](OptionActions&) { EXPECT_FALSE(hasSetting(std::string(kLogKey) + "\\race", "Games")); }},
    {"AnotherGamesAuditKey", optionKind::deleteKey, std::string(kLogKey) + "\\other", false,
     [](OptionActions&) { EXPECT_TRUE(hasSetting(std::string(kLogKey) + "\\other", "Games")); }},
    {"TheCabinetsAudits", optionKind::deleteValue, std::string(kLogKey) + "\\totalCoins", false,
     [](OptionActions&) { EXPECT_TRUE(hasSetting(kLogKey, "totalCoins")); }},
    {"TheAuditKeyOfAGameWhoseNameStartsTheSame", optionKind::deleteKey, std::string(kLogKey) + "\\racer", false,
     [](OptionActions&) { EXPECT_TRUE(hasKey(std::string(kLogKey) + "\\racer")); }},
    {"ValueWithSlashes", optionKind::deleteValue, "Software/Korvane/Apps/race/Best", false,
     [](OptionActions&) { EXPECT_TRUE(hasSetting(kGameKey, "Best")); }},
};

TEST_P(ActionCases, StayInsideTheGameOrAreRefusedWithALogLine) {
  const ActionCase& c = GetParam();
  std::string path = c.path;
  // The outside folder is known only when the test runs, while the table is filled before that.
  // The seven letters of the marker are replaced, so "OUTSIDE/keep.dat" becomes the real folder
  // followed by "/keep.dat".
  if (path.rfind("OUTSIDE", 0) == 0) path = outside + path.substr(7);
  // Drops the lines written during the setup, so that a refusal found below comes from this
  // action.
  log.clear();
  EXPECT_EQ(runOptionAction(c.kind, path, scope()), c.allowed);
  // An action that was let through must not log a refusal, even when there was nothing to delete,
  // as with the missing file.
  EXPECT_EQ(log.contains("refused"), !c.allowed);
  expectOutsideUntouched();
  // The game's own key and its priority survive each action of the table, whichever way it went.
  EXPECT_TRUE(hasSetting(kGameKey, "launchPriority"));
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(GameOptions, ActionCases, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionActions, ARefusedActionShowsFailed) {
  // The path is the linked folder, which is refused although its name lies inside the game's
  // folder. This time the action runs through its row on the page and not by a direct call.
  describe(kOptions, "Wipe", "delPath", {tx("name", "Wipe Replays"), tx("path", "C:\\Games\\race\\out")});
  describe(kOptions, "Scores", "delFile", {tx("path", "C:\\Games\\race\\scores.dat")});
  openOptions();
  confirm("Wipe Replays");
  EXPECT_EQ(valueOf("Wipe Replays"), kActionFailed);
  // The log names the kind as the game wrote it and the full path, so the faulty description can
  // be found.
  EXPECT_TRUE(log.contains("delPath \"C:\\Games\\race\\out\" refused"));
  // The allowed action on the same page still works after the refused one.
  confirm("Scores");
  EXPECT_EQ(valueOf("Scores"), kConfirmDone);
  EXPECT_FALSE(exists(folder + "/scores.dat"));
  expectOutsideUntouched();
}

TEST_F(OptionActions, AGameWhosePathNamesTheInstallRootMayDeleteNoFiles) {
  // The path is that of the install root, which cannot serve as a game's folder. Even the file in
  // the usual place for this game is then refused.
  writeText(kGameKey.c_str(), "path", "C:\\Korvane");
  EXPECT_FALSE(runOptionAction(optionKind::deleteFile, "C:\\Games\\race\\scores.dat", scope()));
  EXPECT_TRUE(exists(folder + "/scores.dat"));
  // The root of the drive is no game folder either; if it were accepted, each path on that drive
  // would count as inside.
  writeText(kGameKey.c_str(), "path", "C:\\");
  EXPECT_FALSE(runOptionAction(optionKind::deletePath, "C:\\Games\\other", scope()));
  EXPECT_TRUE(exists(other + "/keep.dat"));
}

TEST_F(OptionActions, AGameInstalledElsewhereDeletesInsideItsOwnPath) {
  // The place in the test's file tree that stands for "C:\Rides\race2".
  const std::string elsewhere = world.root() + "/rides/race2";
  fs::create_directories(elsewhere + "/logs");
  writeText(kGameKey.c_str(), "path", "C:\\Rides\\race2");
  EXPECT_TRUE(runOptionAction(optionKind::deletePath, "C:\\Rides\\race2\\logs", scope()));
  EXPECT_FALSE(exists(elsewhere + "/logs"));
  EXPECT_FALSE(runOptionAction(optionKind::deleteFile, "C:\\Games\\race\\scores.dat", scope()))
      << "the record's path is the game's folder";
}

// ------------------------------------------------------------- removal

TEST_F(OptionActions, RemoveGameIsATwoPressItemWithExtendedAccessOnly) {
  describe(kOptions, "Laps", "int");
  openOptions(false);
  // Without extended access the row is not there at all, so it cannot be reached by the buttons
  // either.
  EXPECT_EQ(item(optionPage(), kRemoveGameLabel), nullptr);

  // The page is built again with the setting on, since the first page was made without the removal
  // row.
  openOptions(true);
  focus(kRemoveGameLabel);
  press(kSetButton);
  // The first press only changes the row's text to the question; the second one, on the same row,
  // runs the removal.
  EXPECT_EQ(valueOf(kRemoveGameLabel), kConfirmPrompt);
  EXPECT_TRUE(hasKey(kGameKey)) << "one press removes nothing";
  press(kSetButton);
  EXPECT_FALSE(hasKey(kGameKey));
  // The folder on disk goes together with the settings key.
  EXPECT_FALSE(exists(folder));
  // The page of the removed game shrinks to the exit and a notice, so no option can be stored for
  // a game that is gone.
  EXPECT_EQ(labelsOf(*optionPage()), (std::vector<std::string>{"Exit Menu", kGameRemovedLabel}));
  // The row that was pressed no longer exists, so the focus has to be back on "Exit Menu".
  EXPECT_EQ(optionPage()->currentIndex(), 0);
  // The removed folder held links to the outside, and their targets must still be there.
  expectOutsideUntouched();
  press(kSetButton);  // Exit Menu
  // The option page was pushed onto an empty stack and is its root, so leaving it ends the console
  // and does not uncover another page.
  EXPECT_EQ(stack->result(), kConsoleLeave);
}

}  // namespace
}  // namespace krv::console
