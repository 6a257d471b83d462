/*
 * Checks what the console menu puts on the screen, mostly by recording the draw calls of one frame
 * and in places by reading pixels back. A typical test writes its settings, reopens the console so
 * that the new style and stack pick them up, pushes a page, draws a recorded frame and searches
 * the calls for a text, box or colour. Each recorded frame clears the call list first, so a
 * pointer to a call found earlier must not be used after the next draw. Two groups without a
 * fixture check the status and clock formatters directly from tables.
 */
#include "menu_world.h"

#include "../../display/tests/bmp_file.h"
#include "console/menu/console_clock.h"
#include "console/menu/shrink_text.h"

namespace krv::console {
namespace {

using testing::MenuWorld;
using testing::pressed;

class MenuDrawing : public MenuWorld {
 protected:
  // Rows are named "Item 0", "Item 1" and so on, so a test can find each by its text. The page is
  // created on the current stack, so call this after any open(), which replaces that stack.
  menuPage* pageWith(int items, const std::string& title = "Page") {
    menuPage* p = page(title);
    for (int i = 0; i < items; ++i) p->add<menuItem_exitMenu>("Item " + std::to_string(i));
    return p;
  }
  // The whole string must match: looking for "Item 1" does not find "Item 11".
  bool drawn(const std::string& t) const { return text(t) != nullptr; }
  // Keeps the order of drawing and of the corner points, so comparing against the expected list
  // also proves that no other polygon was drawn.
  std::vector<std::vector<Point>> polygons() const {
    std::vector<std::vector<Point>> out;
    for (const auto& c : calls)
      if (c.kind == DrawCall::Kind::kPolygon) out.push_back(c.points);
    return out;
  }
};

// The tip comes first, then the right and left corners. Both arrows are centred on x = 320, 40 px
// wide and 10 px tall, and the comparisons depend on this point order.
const std::vector<Point> kUp{{320, 53}, {340, 63}, {300, 63}};
const std::vector<Point> kDown{{320, 424}, {340, 414}, {300, 414}};

TEST_F(MenuDrawing, ElevenItemsShowAllWithoutArrows) {
  stack->pushPage(pageWith(11));
  drawRecorded();
  // Rows are 32 px apart from y = 64, so Item 10 starts at 384 and ends at 416. Eleven is the
  // largest count that needs no scrolling.
  for (int i = 0; i < 11; ++i) {
    const DrawCall* row = text("Item " + std::to_string(i));
    ASSERT_TRUE(row) << i;
    EXPECT_EQ(row->rect.top, 64 + 32 * i);
  }
  EXPECT_TRUE(polygons().empty());
}

TEST_F(MenuDrawing, TwelveItemsWithFocusOnTheLastShowItems1To11AndOnlyTheUpArrow) {
  menuPage* p = pageWith(12);
  stack->pushPage(p);
  drawRecorded();
  EXPECT_EQ(polygons(), std::vector<std::vector<Point>>{kDown}) << "at the top only the down arrow";
  // Focus on the twelfth item moves the window down by one row: Item 0 leaves, Item 1 takes the
  // top at 64 and Item 11 takes the last row at 384.
  p->setCurrent(11);
  drawRecorded();
  EXPECT_FALSE(drawn("Item 0"));
  for (int i = 1; i < 12; ++i) ASSERT_TRUE(drawn("Item " + std::to_string(i))) << i;
  EXPECT_EQ(text("Item 1")->rect.top, 64);
  EXPECT_EQ(text("Item 11")->rect.top, 64 + 320);
  EXPECT_EQ(polygons(), std::vector<std::vector<Point>>{kUp});
  for (const auto& c : calls)
    if (c.kind == DrawCall::Kind::kPolygon) {
      EXPECT_EQ(c.color, kWhite);
      EXPECT_EQ(c.back, kDarkGrey);
    }
  // Going back to the first item must scroll the window back as well, which pushes Item 11 out
  // again.
  p->setCurrent(0);
  drawRecorded();
  EXPECT_TRUE(drawn("Item 0"));
  EXPECT_FALSE(drawn("Item 11"));
}

TEST_F(MenuDrawing, ItemRowPlacesLabelColonAndValueAroundTheMiddle) {
  menuPage* p = page();
  // With no key and no value name the item is not bound to the settings, so it shows its default,
  // 3, whatever the store holds.
  auto* price = p->add<menuItem_integer>("Price", nullptr, nullptr, 0, 9, 1, 3);
  p->add<menuItem_integer>("Bonus", nullptr, nullptr, 0, 9, 1, 4);
  stack->pushPage(p);
  drawRecorded();
  ASSERT_EQ(price->valueText(), "3");
  const DrawCall* label = text("Price");
  ASSERT_TRUE(label);
  // The label ends at 304 and the value starts at 336, which leaves 32 px around the middle for
  // the colon. `placed` is the box the text really took, so it shows the alignment.
  EXPECT_EQ(label->placed.right, 640 / 2 - 16);
  EXPECT_EQ(label->placed.top, 64);
  EXPECT_EQ(label->color, kCurrentItemColor);
  EXPECT_EQ(label->fontFace, "MS Sans Serif");
  EXPECT_EQ(label->fontPixelHeight, 24);
  EXPECT_TRUE(label->opaque);
  EXPECT_EQ(label->back, kBlack);
  const DrawCall* value = text("3");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->placed.left, 640 / 2 + 16);
  EXPECT_EQ(value->color, kCurrentValueColor);
  // Bonus is not the current item, so its value must not take the highlight that Price has as the
  // first item.
  const DrawCall* other = text("4");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->color, kItemColor) << "values of other items are in the label colour";
  EXPECT_EQ(text("Bonus")->color, kItemColor);
  EXPECT_EQ(text("Bonus")->placed.top, 96);
  int colons = 0;
  for (const auto& t : texts())
    if (t.text == ":") {
      ++colons;
      // Halving an odd width rounds down, hence the tolerance of one pixel.
      EXPECT_NEAR(t.placed.left + t.placed.width() / 2, 320, 1);
    }
  EXPECT_EQ(colons, 2);
  // The value really is on screen in its colour.
  bool green = false;
  for (int y = value->placed.top; y < value->placed.bottom && !green; ++y)
    for (int x = value->placed.left; x < value->placed.right && !green; ++x) green = display.pixel(x, y) == kCurrentValueColor;
  EXPECT_TRUE(green);
}

// A value or label too long for its half of the row is narrowed into it: values end in
// line with the legends, 20 px before the right edge, labels 16 px before the middle.
TEST_F(MenuDrawing, LongValuesAndLabelsAreNarrowedToFitTheirHalfOfTheRow) {
  menuPage* p = page();
  auto* speed = p->add<menuItem_integer>("Speed Control", nullptr, nullptr, 500, 5000, 100, 2000);
  // The callback ignores the number and supplies a text that is wider than the value half of the
  // row, whatever the item's value is.
  speed->setFormatCallback([](std::string& text, int32_t, void*) { text = "2.0 seconds (full range) and more"; },
                           nullptr);
  p->add<menuItem_integer>("A label much too long for the left half of the row", nullptr, nullptr, 0, 9, 1, 3);
  stack->pushPage(p);
  drawRecorded();
  // With the margin that puts the right edge at 620, this is 336 to 620, or 284 px for the value.
  // The long label of the second row gets 0 to 304.
  const Rect valueRect{640 / 2 + 16, 64, 640 - kValueRightMargin, 96};
  bool valueBlit = false, labelBlit = false;
  for (const DrawCall& c : calls) {
    // A scaled text shows up in the recording as a blit whose target is the whole rectangle, so an
    // exact match on the rectangle identifies which text was narrowed.
    if (c.kind == DrawCall::Kind::kBlit && c.rect == valueRect) valueBlit = true;
    if (c.kind == DrawCall::Kind::kBlit && c.rect == Rect{0, 96, 640 / 2 - 16, 128}) labelBlit = true;
    if (c.kind == DrawCall::Kind::kText) {
      EXPECT_LE(c.placed.right, 640 - kValueRightMargin) << c.text;
    }
  }
  EXPECT_TRUE(valueBlit) << "the long value is scaled into its rectangle";
  EXPECT_TRUE(labelBlit) << "the long label is scaled into its rectangle";
  // Reads the finished picture, so it also covers pixels that a recorded box would not reveal.
  EXPECT_EQ(inkInRowsFrom(640 - kValueRightMargin), -1) << "nothing reaches the right edge";
  bool green = false;
  for (int x = valueRect.left; x < valueRect.right && !green; ++x)
    for (int y = 64; y < 96 && !green; ++y) green = display.pixel(x, y).g > 128 && display.pixel(x, y).r < 128;
  EXPECT_TRUE(green) << "the narrowed value is visible in its colour";
  EXPECT_TRUE(text("3")) << "a value that fits is drawn as it is";
}

TEST_F(MenuDrawing, LabelOnlyItemIsCentredAndStaticItemIsSmallAndLower) {
  menuPage* p = page();
  p->add<menuItem_exitMenu>("Exit");
  // Empty key and value names leave the caption unbound, so it has no value text and only its
  // label is drawn.
  auto* caption = p->add<menuItem_string>("Motion", "", "");
  caption->setStatic(true);
  stack->pushPage(p);
  drawRecorded();
  const DrawCall* exit = text("Exit");
  ASSERT_TRUE(exit);
  EXPECT_NEAR(exit->placed.left + exit->placed.width() / 2, 320, 1);
  const DrawCall* cap = text("Motion");
  ASSERT_TRUE(cap);
  // The caption is in the second row, which starts at 96, and static text sits 5 px lower, at 101.
  EXPECT_EQ(cap->placed.top, 96 + 5);
  EXPECT_EQ(cap->fontFace, "Elite");
  EXPECT_EQ(cap->fontPixelHeight, 20);
  EXPECT_EQ(cap->color, kItemColor);
}

TEST_F(MenuDrawing, LegendsAreRightAlignedInTheirColours) {
  menuPage* p = pageWith(1);
  // Only the Set legend is replaced; the Select legend keeps its default wording, which the next
  // lines look for.
  p->setSetLegend("Exit Menu");
  stack->pushPage(p);
  drawRecorded();
  const DrawCall* select = text("Select: Choose Item");
  const DrawCall* set = text("Set: Exit Menu");
  ASSERT_TRUE(select && set);
  // Both legends end at 620, 20 px before the right edge, whatever their length. The check is on
  // the right side because the left side moves with the text.
  EXPECT_EQ(select->placed.right, 620);
  EXPECT_EQ(select->placed.top, 420);
  EXPECT_EQ(select->color, rgb(0, 223, 223));
  EXPECT_EQ(set->placed.right, 620);
  EXPECT_EQ(set->placed.top, 440);
  EXPECT_EQ(set->color, rgb(63, 255, 63));
  EXPECT_EQ(set->fontFace, "Elite");
}

TEST_F(MenuDrawing, TitleIsCentredAtTheTopInBlueOverWhatIsBelow) {
  stack->pushPage(pageWith(1, "Operator Console"));
  drawRecorded();
  const DrawCall* title = text("Operator Console");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->placed.top, 20);
  EXPECT_NEAR(title->placed.left + title->placed.width() / 2, 320, 1);
  EXPECT_EQ(title->color, rgb(0, 127, 255));
  // Transparent text leaves the pixels between its letters as they were.
  EXPECT_FALSE(title->opaque);
  EXPECT_EQ(title->fontFace, "MS Sans Serif");
}

TEST_F(MenuDrawing, RootPageShowsStatusAndClockLines) {
  writeText("Software\\Korvane", "version", "1.250000");
  writeDword("Software\\Korvane", "HardwareVersion", 1);
  writeDword("Software\\Korvane", "HardwareSubVersion", 1);
  writeDword("Software\\Korvane", "ClockOffset", 3600);
  // SetUp has already opened a console without these values, so it is opened again for them to
  // count. The developer flag is set afterwards because open() builds a new stack.
  open();
  stack->setDeveloper(true);
  clock.setSeconds(1700000000);  // Tue 14 Nov 2023 22:13:20 UTC
  stack->pushPage(pageWith(1, "Root"));
  drawRecorded();
  // Hardware version 1 shows as the letter A, followed by the subversion 1, and the trailing zeros
  // of 1.250000 are dropped.
  const DrawCall* status = text("HW:A1 SW:1.25 DEBUG");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->placed.top, 424);
  EXPECT_EQ(status->color, rgb(192, 192, 192));
  // 22:13 UTC plus the offset of 3600 seconds is 23:13, shown as 11:13pm on the twelve-hour dial.
  const DrawCall* clockLine = text("Tue 11:13pm");
  ASSERT_TRUE(clockLine) << "the clock runs ClockOffset ahead";
  EXPECT_EQ(clockLine->placed.top, 442);
  EXPECT_NEAR(clockLine->placed.left + clockLine->placed.width() / 2, 320, 1);

  stack->pushPage(pageWith(1, "Sub"));
  drawRecorded();
  EXPECT_FALSE(drawn("HW:A1 SW:1.25 DEBUG")) << "only the root page shows them";
  EXPECT_FALSE(drawn("Tue 11:13pm"));
}

// Where the status and clock lines show: the box of the text drawn at that top, whether
// drawn directly or shrunk into its box (then a scaled blit).
std::optional<Rect> lineAt(const std::vector<DrawCall>& calls, int top) {
  // The first call that matches wins. Direct text is matched by colour as well as by top, so other
  // text at the same height is passed over; a blit carries no text, so only its top can be
  // compared.
  for (const auto& c : calls) {
    if (c.kind == DrawCall::Kind::kText && c.placed.top == top && c.color == kStatusColor) return c.placed;
    if (c.kind == DrawCall::Kind::kBlit && c.rect.top == top) return c.rect;
  }
  return std::nullopt;
}

// The status and clock lines sit beside the legends; at every length of the versions
// they keep a visible gap to them and stay on the screen. A line that fits is centred
// on x = 320.
TEST_F(MenuDrawing, StatusAndClockLinesKeepAGapToTheLegendsAtEveryLength) {
  struct Case {
    const char* version;  // the stored text of `version`
    uint32_t hw, sub;     // 0: not stored
    bool debug;
    const char* selectLegend;
  } cases[] = {
      {"1.2", 0, 0, false, "Choose Item"},
      {"1.25", 1, 1, true, "Choose Item"},
      {"12.75", 26, 9, true, "Choose Item"},
      {"123456.78", 27, 4294967295u, true, "Choose Item"},
      {"340282346638528859811704183484516925440", 4294967295u, 4294967295u, true, "Choose Item"},
      {"1.25", 1, 1, true, "Choose the game to run next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.hw) + " " + std::to_string(c.sub) + " " + c.selectLegend);
    writeText("Software\\Korvane", "version", c.version);
    // The settings outlive each round of the loop, so both values are deleted first; otherwise a
    // case with 0 would inherit the numbers of the case before it.
    deleteSetting("Software\\Korvane", "HardwareVersion");
    deleteSetting("Software\\Korvane", "HardwareSubVersion");
    if (c.hw) writeDword("Software\\Korvane", "HardwareVersion", c.hw);
    if (c.sub) writeDword("Software\\Korvane", "HardwareSubVersion", c.sub);
    // The versions are read once per opening, so each case needs a new console. This also drops
    // the previous root page, so the page must be made after it.
    open();
    stack->setDeveloper(c.debug);
    clock.setSeconds(1700000000);
    menuPage* root = pageWith(1, "Root");
    root->setSelectLegend(c.selectLegend);
    stack->pushPage(root);
    drawRecorded();
    const DrawCall* select = text(std::string("Select: ") + c.selectLegend);
    const DrawCall* set = text("Set: Modify Item");
    ASSERT_TRUE(select && set);
    // The two legends differ in length, so the one that reaches further left sets the limit for
    // both lines.
    const int legendsLeft = std::min(select->placed.left, set->placed.left);
    const auto status = lineAt(calls, 424), clockLine = lineAt(calls, 442);
    ASSERT_TRUE(status && clockLine);
    for (const Rect& line : {*status, *clockLine}) {
      EXPECT_GE(legendsLeft - line.right, 12) << "the line ends at " << line.right << ", the legends begin at " << legendsLeft;
      EXPECT_GE(line.left, 0);
      EXPECT_GT(line.width(), 0);
      if (320 + (line.width() + 1) / 2 + 12 <= legendsLeft) {
        EXPECT_NEAR((line.left + line.right) / 2, 320, 1) << "a line that fits centred is centred";
      }
    }
  }
}

// The status and clock lines are the smallest text on the screen: large enough to read
// (capitals at least 10 px tall), and the two lines do not run into each other.
TEST_F(MenuDrawing, StatusAndClockLinesAreReadable) {
  writeText("Software\\Korvane", "version", "1.25");
  writeDword("Software\\Korvane", "HardwareVersion", 1);
  open();
  clock.setSeconds(1700000000);
  stack->pushPage(pageWith(1, "Root"));
  drawRecorded();
  const DrawCall* status = text("HW:A SW:1.25");
  const DrawCall* clockLine = text(stack->clockLine());
  ASSERT_TRUE(status && clockLine);
  EXPECT_GE(status->fontPixelHeight, 14);
  EXPECT_LE(status->placed.bottom, clockLine->placed.top) << "the status line ends above the clock line";
  // The ink of "HW:A" (capitals only): rows holding bright pixels of the line's colour.
  display.present();
  // Both stay at -1 until a bright pixel is found, so an invisible line fails the check on
  // firstRow instead of passing with a height of 1.
  int firstRow = -1, lastRow = -1;
  for (int y = status->placed.top; y < status->placed.bottom; ++y)
    for (int x = status->placed.left; x < status->placed.left + status->placed.width() / 3; ++x) {
      const Rgb p = display.pixel(x, y);
      // The line's colour is 192 in each channel. The lower threshold of 140 also counts pixels
      // that smoothing has dimmed a little.
      if (p.r > 140 && p.g > 140 && p.b > 140) {
        if (firstRow < 0) firstRow = y;
        lastRow = y;
      }
    }
  ASSERT_GE(firstRow, 0) << "the status line shows";
  EXPECT_GE(lastRow - firstRow + 1, 10) << "capital height in pixels";
}

TEST(StatusLine, FormatsTheVersionsThatAreKnown) {
  // Each part brings its own space: the hardware part ends with one and DEBUG begins with one. So
  // "HW:C2 " keeps its trailing space when no software version follows, and " DEBUG" alone starts
  // with a space.
  struct Case {
    std::optional<float> sw;
    std::optional<uint32_t> hw, sub;
    bool debug;
    const char* expect;
  } cases[] = {
      {1.25f, 1, 1, true, "HW:A1 SW:1.25 DEBUG"},
      {1.2f, 1, std::nullopt, false, "HW:A SW:1.2"},
      {1.0f, 2, std::nullopt, false, "HW:B SW:1.0"},
      {2.05f, std::nullopt, std::nullopt, false, "SW:2.05"},
      {std::nullopt, 3, 2, false, "HW:C2 "},
      {std::nullopt, std::nullopt, std::nullopt, true, " DEBUG"},
      {std::nullopt, std::nullopt, std::nullopt, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatStatusLine(c.sw, c.hw, c.sub, c.debug), c.expect);
}

TEST_F(MenuDrawing, StatusLineLeavesOutMissingAndNonPositiveVersions) {
  writeText("Software\\Korvane", "version", "0");
  writeDword("Software\\Korvane", "HardwareVersion", 0);
  // The subversion is positive but has no hardware letter to follow, so it must disappear along
  // with the zero hardware version.
  writeDword("Software\\Korvane", "HardwareSubVersion", 5);
  open();
  EXPECT_EQ(stack->statusLine(), "");
  writeText("Software\\Korvane", "version", "1.3");
  EXPECT_EQ(stack->statusLine(), "") << "read once per console opening";
}

TEST(ConsoleClock, TextFollowsTheTwelveHourDial) {
  platform::ManualClock clock;
  // 1 Jan 2023 was a Sunday.
  const uint32_t sunday = 1672531200;
  // The cases cover midnight and noon, which both show as 12, a one-digit hour padded with a
  // space, and offsets that carry the weekday forward to Monday or back to Saturday.
  struct Case {
    uint32_t t;
    int32_t offset;
    const char* expect;
  } cases[] = {
      {sunday, 0, "Sun 12:00am"},
      {sunday + 9 * 3600 + 5 * 60, 0, "Sun  9:05am"},
      {sunday + 12 * 3600, 0, "Sun 12:00pm"},
      {sunday + 23 * 3600 + 59 * 60, 0, "Sun 11:59pm"},
      {sunday, 86400 + 13 * 3600, "Mon  1:00pm"},
      {sunday, -60, "Sat 11:59pm"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleClockText(clock, c.t, c.offset), c.expect);
}

TEST_F(MenuDrawing, NestedFramesShowTheDepth) {
  stack->pushPage(pageWith(1, "Root"));
  stack->update();
  // With one page, white lies on the outermost pixels, checked at two opposite corners, and the
  // picture is black again by pixel 2.
  EXPECT_EQ(display.pixel(0, 0), kWhite);
  EXPECT_EQ(display.pixel(639, 479), kWhite);
  EXPECT_EQ(display.pixel(2, 2), kBlack);
  stack->pushPage(pageWith(1, "Sub"));
  stack->update();
  EXPECT_EQ(display.pixel(0, 0), kWhite);
  // The second page adds a frame that starts 2 px further in, with a black pixel between the two,
  // so the depth can be counted from the rings.
  EXPECT_EQ(display.pixel(1, 1), kBlack);
  EXPECT_EQ(display.pixel(2, 2), kWhite);
  EXPECT_EQ(display.pixel(2, 300), kWhite);
  EXPECT_EQ(display.pixel(4, 4), kBlack);
}

TEST_F(MenuDrawing, ControllerBitmapIsDrawnAtItsCornerWhenThePageWantsIt) {
  writeDword("Software\\Korvane", "ControlType", 1);
  // A plain 16 by 16 image in a colour that no other check here uses; the name has to match
  // control type 1.
  testing::writeFile(world.path("control1.bmp"), testing::bmp24(16, 16, [](int, int) { return rgb(255, 128, 0); }));
  open();
  ASSERT_TRUE(style->controllerBitmap());
  menuPage* p = pageWith(1);
  stack->pushPage(p);
  stack->update();
  // The image has its top left corner at (20, 400), so its last pixel is at 20 + 15 and 400 + 15.
  // Checking both ends proves position and size.
  EXPECT_EQ(display.pixel(20, 400), rgb(255, 128, 0));
  EXPECT_EQ(display.pixel(35, 415), rgb(255, 128, 0));
  p->setShowBitmap(false);
  // The next frame must also clear what the earlier one left at that place.
  stack->update();
  EXPECT_EQ(display.pixel(20, 400), kBlack);
}

TEST_F(MenuDrawing, StyleNamesTheBitmapByControlTypeAndLeavesOutAMissingFile) {
  EXPECT_EQ(menuStyle::bitmapFileFor(0), "joystick.bmp");
  EXPECT_EQ(menuStyle::bitmapFileFor(3), "control3.bmp");
  // The test directory holds no bitmap, so the style reports none and still opens with its other
  // values intact.
  EXPECT_EQ(style->controllerBitmap(), nullptr);
  EXPECT_EQ(style->width(), 640);
  EXPECT_EQ(style->height(), 480);
  EXPECT_EQ(style->pen().color, rgb(0, 0, 255));
  EXPECT_EQ(style->pen().width, 2);
  EXPECT_EQ(style->brush().color, rgb(255, 0, 0));
  // Without a display the style still gives the default width, so layout code can work while there
  // is nothing to draw on.
  menuStyle bare(nullptr);
  EXPECT_EQ(bare.width(), 640);
  EXPECT_EQ(bare.drawContext(), nullptr);
}

TEST_F(MenuDrawing, LostSurfaceDrawsNothingAndInputStillWorks) {
  menuPage* p = page();
  auto* item = p->add<menuItem_integer>("Price", nullptr, nullptr, 0, 9, 1, 3);
  stack->pushPage(p);
  stack->update();
  display.present();
  display.setSurfaceLost(true);
  drawRecorded();
  EXPECT_TRUE(calls.empty());
  // Input does not depend on drawing: the press still adds one step, 3 to 4, while the surface is
  // lost.
  frame(pressed(kSetButton));
  EXPECT_EQ(item->value(), 4);
  display.setSurfaceLost(false);
  // The changed value has to appear once the surface is back, without any further input.
  drawRecorded();
  EXPECT_TRUE(drawn("4"));
}

TEST_F(MenuDrawing, ShrinkingTextFitsOrIsScaledIntoItsRectangle) {
  DrawContext* dc = nullptr;
  ASSERT_TRUE(display.beginDraw(dc));
  // The recorder goes on after the frame has begun, so only the calls made by the text function
  // are counted.
  display.setRecorder(&calls);
  dc->setFont(&style->titleFont());
  dc->setTextColor(kWhite);
  Rect small{100, 100, 300, 132};
  drawShrinkingText(*dc, "Tank", small, kTextLeft | kTextSingleLine);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, DrawCall::Kind::kText);
  calls.clear();
  drawShrinkingText(*dc, "A game name far too long for the space it has been given", small, kTextLeft | kTextSingleLine);
  // One call only: the drawing of the text at its natural size off screen is not recorded, just
  // the blit that brings it into the rectangle.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, DrawCall::Kind::kBlit);
  EXPECT_EQ(calls[0].rect, small);
  bool lit = false;
  // Row 116 is the middle of the rectangle's 100 to 132, where the letters have ink.
  for (int x = 100; x < 300 && !lit; ++x) lit = display.pixel(x, 116).r > 128;
  EXPECT_TRUE(lit) << "the scaled text is visible";
  // The right edge is exclusive, so x = 300 is the first pixel outside and must keep the
  // background.
  EXPECT_EQ(display.pixel(300, 116), kBlack) << "nothing beyond the rectangle";
  calls.clear();
  std::string huge(5000, 'W');  // wider than any off-screen image can be
  drawShrinkingText(*dc, huge, Rect{0, 200, 200, 232}, kTextLeft | kTextSingleLine);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "sBM");
  display.setRecorder(nullptr);
  display.endDraw(dc);
}

}  // namespace
}  // namespace krv::console
