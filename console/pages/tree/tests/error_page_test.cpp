/*
 * Checks what an operator sees and can do when a console opens with an error record stored. The
 * fixture writes the record, sets the request flag and only then builds the tree, because building
 * is what puts the error page on the stack. Tests then feed button frames and look at the stack's
 * top page and result: the record's flag and context.consoleRequested together decide the prompts,
 * which presses count and whether the console is entered or left. Drawing is checked through
 * recorded texts, sorted into message rows and prompts by colour and height.
 */
#include "console/pages/tree/tests/pages_world.h"

namespace krv::console {
namespace {

using testing::noButtons;
using testing::PagesWorld;
using testing::pressed;
using testing::released;

constexpr const char* kLinkConflict =
    "Link conflict detected.\n\nPlease change your cabinet ID\nin the \"Link Settings\" page.";
constexpr const char* kCalibration =
    "Motor and Potentiometer Calibration is overdue.\n\nIt has been 46 days since the last calibration.\n\n"
    "Please perform the Motor and Potentiometer\nCalibration procedure found in the\nKrvMo Operator Manual.\n";

// A console opening with the error record written beforehand; the clock is set and no
// other page is pending, so the error page sits straight on the root page.
class ErrorPage : public PagesWorld {
 protected:
  void SetUp() override {
    PagesWorld::SetUp();
    // A stored offset, even 0, counts as a set clock. Without it the build also puts the clock
    // page between the root and the error page, so tests that want that page delete this setting
    // before openWith.
    writeDword(kRootKey, "ClockOffset", 0);
  }
  void openWith(uint32_t code, const char* message, bool consoleRequested) {
    setError(code, message);
    context.consoleRequested = consoleRequested;
    build();
    ASSERT_NE(tree.error, nullptr);
    ASSERT_EQ(stack->topPage(), tree.error);
  }
  // The shell's TEST press: it requests the console, and TEST is the Select button.
  void pressTest() {
    // The request has to be up in the frame that carries the press: Select without it does not
    // dismiss an error, and on a notice it would leave the console.
    context.consoleRequested = true;
    frame(pressed(kSelectButton));
  }
  // Rebuilds the message rows from the heights at which texts were drawn. A row without text comes
  // back as an empty string, provided a later row has one.
  std::vector<std::string> rows() {
    drawRecorded();
    std::vector<std::string> out;
    for (const DrawCall& c : texts())
      if (c.color == kErrorMessageColor && c.rect.top >= kErrorMessageTop && c.rect.top < kErrorPromptTop) {
        size_t row = size_t((c.rect.top - kErrorMessageTop) / kItemRowHeight);
        if (out.size() <= row) out.resize(row + 1);
        out[row] = c.text;
      }
    return out;
  }
  std::vector<std::pair<int, std::string>> promptsDrawn() {
    drawRecorded();
    std::vector<std::pair<int, std::string>> out;
    for (const DrawCall& c : texts())
      if (c.rect.top >= kErrorPromptTop && c.color == kCurrentValueColor) {
        EXPECT_EQ(c.rect.right, 640 - 20);
        EXPECT_TRUE(c.format & kTextRight);
        out.emplace_back(c.rect.top, c.text);
      }
    return out;
  }
};

TEST_F(ErrorPage, AnErrorWhileNotRequestedWaitsForTestAndThenRevealsTheConsole) {
  openWith(kErrorFlagError, kLinkConflict, false);
  EXPECT_EQ(top(), "Error");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Link conflict detected.", "", "Please change your cabinet ID",
                                              "in the \"Link Settings\" page."}));
  EXPECT_EQ(promptsDrawn(), (std::vector<std::pair<int, std::string>>{{420, kPromptTest}}));
  EXPECT_FALSE(tree.error->showBitmap());
  EXPECT_EQ(getError(nullptr), 0u) << "entering the page empties the record";

  // Select is TEST's own button, yet alone it does nothing here. Each press is released again so
  // that the next one is a fresh press.
  for (int button : {kSetButton, kDecreaseButton, kPreviousButton, kSelectButton}) {
    frame(pressed(button));
    frame(released(button));
    EXPECT_EQ(stack->topPage(), tree.error) << "button " << button << " alone does not dismiss an error";
  }
  EXPECT_EQ(stack->result(), kConsoleRunning);
  pressTest();
  EXPECT_EQ(stack->topPage(), tree.root);
  EXPECT_EQ(stack->result(), kConsoleRunning);
}

TEST_F(ErrorPage, AnErrorWhileRequestedIsDismissedByAnyButton) {
  openWith(kErrorFlagError, "Software Upgrade failure.", true);
  EXPECT_EQ(promptsDrawn(), (std::vector<std::pair<int, std::string>>{{420, kPromptAnyButton}}));
  frame(noButtons());
  frame(testing::held(kSetButton));
  EXPECT_EQ(stack->topPage(), tree.error) << "held is not pressed";
  frame(pressed(kDecreaseButton));
  EXPECT_EQ(stack->topPage(), tree.root);
}

TEST_F(ErrorPage, ANoticeWhileNotRequestedLeavesTheConsoleOnAnyButton) {
  openWith(kErrorFlagNotice, kCalibration, false);
  EXPECT_EQ(top(), "Notice");
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 7u) << "the final newline adds no row";
  EXPECT_EQ(r[2], "It has been 46 days since the last calibration.");
  EXPECT_EQ(r[6], "KrvMo Operator Manual.");
  EXPECT_EQ(promptsDrawn(),
            (std::vector<std::pair<int, std::string>>{{420, kPromptAnyButton}, {440, kPromptTest}}));
  frame(noButtons());
  frame(released(kSetButton));
  EXPECT_EQ(stack->result(), kConsoleRunning);
  frame(pressed(kSetButton));  // SERVICE
  EXPECT_EQ(stack->result(), kConsoleLeave);
  EXPECT_EQ(stack->depth(), 1) << "every page above the root was closed";
}

TEST_F(ErrorPage, LeavingFromANoticeLeavesAnUnsetClockUnset) {
  // With no offset stored, the clock page waits under the error page. Leaving has to close it
  // without the write that its own Exit Menu makes, or the clock would count as set.
  deleteSetting(kRootKey, "ClockOffset");
  openWith(kErrorFlagNotice, kCalibration, false);
  ASSERT_EQ(stack->depth(), 3) << "error page over the clock page over the root page";
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->result(), kConsoleLeave);
  SettingValue v;
  EXPECT_EQ(readSettingValue(kRootKey, "ClockOffset", v), kSettingsNotFound)
      << "the operator never saw the clock page, so it comes up first next time";
}

TEST_F(ErrorPage, ANoticeWhileNotRequestedEntersTheConsoleWithTest) {
  openWith(kErrorFlagNotice, kCalibration, false);
  pressTest();
  EXPECT_EQ(stack->topPage(), tree.root);
  EXPECT_EQ(stack->result(), kConsoleRunning);
}

TEST_F(ErrorPage, ACodeWithoutFlagsWhileRequestedIsANoticeThatReturnsToThePagesBelow) {
  deleteSetting(kRootKey, "ClockOffset");
  // 35 has none of the flags, so the title falls back to Notice. With the console requested, a
  // press closes this page alone.
  openWith(35, "Joystick calibration lost.", true);
  EXPECT_EQ(top(), "Notice");
  EXPECT_EQ(promptsDrawn(), (std::vector<std::pair<int, std::string>>{{420, kPromptAnyButton}}));
  frame(pressed(kPreviousButton));
  EXPECT_EQ(stack->topPage(), tree.clock) << "the pending clock page comes next";
}

TEST_F(ErrorPage, AWarningWhileNotRequestedAsksForTestButAnyButtonLeaves) {
  // A mix of the other two: it prompts like an error, for TEST only, but reacts like a notice,
  // where any press leaves.
  openWith(kErrorFlagWarning, "Coin mechanism 2 jammed.", false);
  EXPECT_EQ(top(), "Warning");
  EXPECT_EQ(promptsDrawn(), (std::vector<std::pair<int, std::string>>{{420, kPromptTest}}));
  frame(pressed(kDecreaseButton));
  EXPECT_EQ(stack->result(), kConsoleLeave);
}

TEST_F(ErrorPage, APromptFollowsTheRequestMadeWhileThePageIsShown) {
  openWith(kErrorFlagNotice, "Check the cables.", false);
  EXPECT_EQ(promptsDrawn().size(), 2u);
  // No frame or rebuild comes between the two drawings, so the page must read the flag whenever it
  // draws, not keep its first prompts.
  context.consoleRequested = true;  // Enter on the keyboard requests without a menu press
  EXPECT_EQ(promptsDrawn(), (std::vector<std::pair<int, std::string>>{{420, kPromptAnyButton}}));
}

TEST_F(ErrorPage, ACodeOfZeroClosesThePageOnTheFirstFrame) {
  for (bool requested : {true, false}) {
    SCOPED_TRACE(requested ? "requested" : "not requested");
    open();
    context.consoleRequested = requested;
    build();
    // An empty record gives a tree without an error page, so one is built and pushed by hand.
    errorPage* page = buildErrorPage(*stack, context);
    ASSERT_EQ(getError(nullptr), 0u);
    stack->pushPage(page);
    EXPECT_EQ(page->title(), "Notice");
    frame(noButtons());
    if (requested) {
      EXPECT_EQ(stack->topPage(), tree.root);
      EXPECT_EQ(stack->result(), kConsoleRunning);
    } else {
      EXPECT_EQ(stack->result(), kConsoleLeave);
    }
  }
}

TEST_F(ErrorPage, AMessageOver511CharactersIsCut) {
  std::string longMessage(600, 'x');
  // The cut keeps characters 0 to 510. The newline at 10 makes a first row of 10 characters and a
  // second of 511 - 11 = 500, too wide for the screen. That one is drawn as a blit, not a text, so
  // rows() returns only the first.
  longMessage[10] = '\n';
  openWith(kErrorFlagNotice, longMessage.c_str(), true);
  EXPECT_EQ(tree.error->message().size(), kErrorMessageMax);
  EXPECT_EQ(tree.error->message(), longMessage.substr(0, kErrorMessageMax));
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(10, 'x')});
  EXPECT_EQ(count(DrawCall::Kind::kBlit), 1) << "the line wider than the screen is shrunk into its row";
}

// The calibration notice's first line is wider than the 640-pixel screen: shrunk into the
// row with the menu's margins, no letter reaches the screen's edges (drawn across the
// whole width, its first and last letters were cut there).
TEST_F(ErrorPage, ALineWiderThanTheScreenIsShrunkInsideTheMarginsNotCutAtTheEdges) {
  openWith(kErrorFlagNotice, kCalibration, true);
  frame(noButtons());
  constexpr int kMargin = 8;
  int lit = 0, litAtEdges = 0;
  for (int y = kErrorMessageTop; y < kErrorMessageTop + kItemRowHeight; ++y)
    for (int x = 0; x < 640; ++x) {
      const Rgb c = display.presentedPixel(x, y);
      const bool isText = c != kBlack && c != kWhite;  // the page's frame is white
      lit += isText;
      litAtEdges += isText && (x < kMargin || x >= 640 - kMargin);
    }
  // Without this lower bound, a row left blank would pass the edge check.
  EXPECT_GT(lit, 500) << "the first line is drawn";
  EXPECT_EQ(litAtEdges, 0) << "pixels of the first line within " << kMargin << " pixels of an edge";
}

TEST_F(ErrorPage, AMessageOfManyLinesDrawsOnlyTheRowsOnTheScreen) {
  std::string many;
  // 400 characters in all, below the cut at 511, so only the screen limits the rows.
  for (int i = 0; i < 200; ++i) many += "l\n";
  openWith(kErrorFlagNotice, many.c_str(), true);
  drawRecorded();
  int lines = 0;
  for (const DrawCall& c : texts()) lines += c.text == "l";
  // Rounded up, so a last row that the bottom edge cuts through is still expected.
  EXPECT_EQ(lines, (480 - kErrorMessageTop + kItemRowHeight - 1) / kItemRowHeight);
}

// A newline ends a line rather than separating two, and what follows the last newline is a line
// only if it is not empty. So "\na\n\n" gives three lines for its three newlines, and "a\n\nb"
// gives two plus the rest.
TEST_F(ErrorPage, LinesSplitAtEachNewline) {
  EXPECT_EQ(errorMessageLines(""), std::vector<std::string>{});
  EXPECT_EQ(errorMessageLines("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(errorMessageLines("a\n"), std::vector<std::string>{"a"});
  EXPECT_EQ(errorMessageLines("\na\n\n"), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(errorMessageLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(ErrorPage, AfterThePageWasShownOnceTheRecordIsEmpty) {
  openWith(kErrorFlagError, kLinkConflict, false);
  std::string message;
  EXPECT_EQ(getError(&message), 0u);
  open();
  context.consoleRequested = false;
  build();
  EXPECT_EQ(tree.error, nullptr) << "the next opening shows no error page";
}

}  // namespace
}  // namespace krv::console
