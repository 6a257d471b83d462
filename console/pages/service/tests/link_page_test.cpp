// The link settings page on a link view the test sets: the count line and the boxes,
// the blinking conflict warning and the exit it holds back, the cabinet ID's limits and
// the network reset.
#include "console/pages/service/link_page.h"
#include "console/pages/tree/tests/pages_world.h"

namespace krv::console {
namespace {

using testing::PagesWorld;

class LinkPage : public PagesWorld {
 protected:
  linkPage* page = nullptr;
  menuPage* root = nullptr;
  std::vector<int32_t> nextIds;  // what the next refresh finds
  int refreshes = 0;

  void SetUp() override {
    PagesWorld::SetUp();
    context.linkConflict = false;
    context.refreshLinkView = [this] {
      ++refreshes;
      context.linkCabinets = nextIds;
      context.linkConflict =
          context.localCabinetId == 0 || std::count(nextIds.begin(), nextIds.end(), context.localCabinetId) > 1;
    };
  }
  void view(std::vector<int32_t> ids, int32_t local) {
    nextIds = ids;
    context.localCabinetId = local;
    context.refreshLinkView();
  }
  void open() {
    root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    page = stack->create<linkPage>(context);
    stack->pushPage(root);
    stack->pushPage(page);
  }
};

TEST_F(LinkPage, ThreeCabinetsSeenFromCabinetTwoGiveTheCountAndBoxesOfWidth199) {
  view({1, 2, 5}, 2);
  open();
  EXPECT_EQ(page->countLine(), "3 linked cabinets found.");
  std::vector<cabinetBox> boxes = page->boxes();
  ASSERT_EQ(boxes.size(), 3u);
  const int32_t ids[] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[size_t(i)].id, ids[i]);
    EXPECT_EQ(boxes[size_t(i)].rect, (Rect{20 + 199 * i, 320, 20 + 199 * i + 196, 350}));
  }
  EXPECT_EQ(boxes[1].color, kLocalCabinetColor) << "this cabinet's box is green while Exit Menu is focused";
  EXPECT_EQ(boxes[0].color, kCabinetColor);
  press(kSelectButton);  // Cabinet ID
  EXPECT_EQ(page->boxes()[1].color, kCabinetColor);

  drawRecorded();
  const DrawCall* count = text("3 linked cabinets found.");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->color, kLinkCountColor);
  EXPECT_EQ(count->rect, kLinkCountBox);
  EXPECT_EQ(count->fontPixelHeight, kSmallFontSpec.pixelHeight);
  int outlines = 0;
  for (const DrawCall& c : calls)
    if (c.kind == DrawCall::Kind::kRectangle && c.rect.top == 320) ++outlines;
  EXPECT_EQ(outlines, 3);
  EXPECT_TRUE(text("5"));
  EXPECT_FALSE(text(kConflictText));
}

TEST_F(LinkPage, OneOrNoCabinetIsNotLinked) {
  for (const std::vector<int32_t>& ids : {std::vector<int32_t>{}, std::vector<int32_t>{3}}) {
    view(ids, 3);
    open();
    EXPECT_EQ(page->countLine(), kNotLinkedText);
    EXPECT_TRUE(page->boxes().empty());
  }
}

TEST_F(LinkPage, TheViewIsRenewedEveryFrame) {
  view({1, 2}, 2);
  open();
  const int before = refreshes;
  nextIds = {1, 2, 3, 4};
  frame(ButtonStates{});
  EXPECT_EQ(refreshes, before + 1);
  EXPECT_EQ(page->countLine(), "4 linked cabinets found.");
}

TEST_F(LinkPage, AConflictBlinksFor1500MsAndKeepsThePageOpenUntilItIsGone) {
  view({1, 2}, 2);
  open();
  EXPECT_FALSE(page->conflict());
  // Another cabinet takes ID 2: the next frame sees the conflict.
  clock.advanceMs(5000);
  nextIds = {1, 2, 2};
  frame(ButtonStates{});
  ASSERT_TRUE(page->conflict());
  const uint32_t start = page->blinkStart();
  EXPECT_EQ(start, clock.tickMs()) << "the blink starts when the conflict appears";
  // Dark while bit 7 of the tick is set, during the first 1500 ms.
  bool sawDark = false, sawBright = false;
  for (uint32_t t = 0; t < kConflictBlinkMs; t += 16) {
    const bool dark = (clock.tickMs() & 0x80) != 0;
    EXPECT_EQ(page->conflictColor(), dark ? kConflictDarkColor : kConflictColor) << "at +" << t << " ms";
    (dark ? sawDark : sawBright) = true;
    clock.advanceMs(16);
  }
  EXPECT_TRUE(sawDark && sawBright);
  clock.advanceMs(200);
  for (int i = 0; i < 20; ++i, clock.advanceMs(16)) EXPECT_EQ(page->conflictColor(), kConflictColor);
  drawRecorded();
  const DrawCall* warning = text(kConflictText);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->rect, kConflictBox);
  EXPECT_EQ(warning->format & kTextBottom, unsigned(kTextBottom));
  EXPECT_EQ(page->boxes()[1].color, kConflictColor);

  // Exit Menu only restarts the blink.
  ASSERT_EQ(page->currentItem()->label(), "Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->topPage(), page);
  EXPECT_GT(page->blinkStart(), start);
  EXPECT_EQ(page->blinkStart(), clock.tickMs()) << "restarted by the press";
  // The other cabinet moves away: the page can be left.
  nextIds = {1, 2, 3};
  press(kSetButton);
  EXPECT_FALSE(page->conflict());
  press(kSetButton);
  EXPECT_EQ(stack->topPage(), root);
}

TEST_F(LinkPage, CabinetIdWrapsFrom8To1AndFrom16To1ForDevelopers) {
  struct Case {
    bool developer;
    uint32_t from, to;
  } cases[] = {{false, 8, 1}, {true, 8, 9}, {true, 16, 1}};
  for (const Case& c : cases) {
    context.developer = c.developer;
    writeDword(kRootKey, "CabinetID", c.from);
    view({}, int32_t(c.from));
    open();
    focus("Cabinet ID");
    press(kSetButton);
    EXPECT_EQ(readDword(kRootKey, "CabinetID", 0), c.to) << (c.developer ? "developer " : "") << c.from;
  }
}

// The link takes a stored ID outside 1..16 for 1, and keeps one within 1..16 that is
// above this page's limit: the page shows that ID marked, and one press stores an ID in
// range (Set the lowest, decrease the highest).
TEST_F(LinkPage, AStoredCabinetIdOutOfRangeShowsTheIdInUseUntilSet) {
  struct Case {
    uint32_t stored;
    int button;
    const char* shown;
    uint32_t to;
  } cases[] = {{0, kSetButton, "1 (out of range)", 1},
               {0, kDecreaseButton, "1 (out of range)", 8},
               {12, kSetButton, "12 (out of range)", 1},
               {12, kDecreaseButton, "12 (out of range)", 8},
               {40, kSetButton, "1 (out of range)", 1}};
  for (const Case& c : cases) {
    writeDword(kRootKey, "CabinetID", c.stored);
    view({}, 1);
    open();
    menuItem* id = item(page, "Cabinet ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->valueText(), c.shown) << c.stored;
    EXPECT_EQ(readDword(kRootKey, "CabinetID", 99), c.stored) << "looking stores nothing";
    focus("Cabinet ID");
    press(c.button);
    EXPECT_EQ(readDword(kRootKey, "CabinetID", 0), c.to) << c.stored;
    EXPECT_EQ(id->valueText(), std::to_string(c.to));
  }
}

TEST_F(LinkPage, ResetSettingsNeedsExtendedAccessAndQueuesTheNetworkSetup) {
  open();
  EXPECT_EQ(item(page, "Reset Settings"), nullptr);
  context.extendedAccess = true;
  open();
  focus("Reset Settings");
  press(kSetButton);
  press(kSetButton);
  EXPECT_EQ(readText(kRunOnceKey, "netreset", ""), "C:\\Drivers\\lanconfig\\lanconfig.exe");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

}  // namespace
}  // namespace krv::console
