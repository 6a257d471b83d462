/*
 * Draws text, shapes and bitmaps into a memory buffer and checks the result in two ways: by
 * reading pixels back and by looking at the recorded drawing calls. The recorded box of a text
 * tells the pixel checks where to look, so the tests need not know the exact glyph sizes. Each
 * test gets a fresh fixture, and many of them count on the new buffer being black.
 */
#include <gtest/gtest.h>

#include "bmp_file.h"
#include "common/testing/test_world.h"
#include "console/display/back_buffer.h"
#include "console/display/bitmap.h"
#include "console/display/draw_context.h"
#include "console/display/font.h"

namespace krv::console {
namespace {

class Drawing : public ::testing::Test {
 protected:
  // Must stay ahead of dc, which refers to the context inside this buffer; members are initialised
  // in the order they are declared.
  BackBuffer buffer{640, 480};
  DrawContext& dc = buffer.context();
  Font font{FontSpec{"MS Sans Serif", 24, 700}};
  std::vector<DrawCall> calls;

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test draws on a buffer that
    // could not be made.
    ASSERT_TRUE(buffer.ok());
    dc.setRecorder(&calls);
    dc.setFont(&font);
  }

  // True when some pixel of the colour lies in the rectangle.
  bool anyPixel(const Rect& r, Rgb color) {
    // The right and bottom edges are excluded, as in the drawing calls: Rect{0, 0, 640, 480} ends
    // at pixel (639, 479).
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (dc.pixel(x, y) == color) return true;
    return false;
  }
  bool onlyColour(const Rect& r, Rgb color) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (dc.pixel(x, y) != color) return false;
    return true;
  }
};

TEST_F(Drawing, TextIsPlacedByItsAlignmentFlags) {
  Rect row{0, 64, 640, 96};
  struct Case {
    unsigned format;
    int expectLeft;  // -1: centred
  } cases[] = {{kTextLeft, 0}, {kTextCenter, -1}, {kTextRight, -2}};
  // The value -2 stands for right alignment and falls through to the last branch, which checks the
  // right edge because the left one depends on the text's width.
  for (const auto& c : cases) {
    calls.clear();
    dc.drawText("Coin Options", row, c.format | kTextSingleLine);
    ASSERT_EQ(calls.size(), 1u);
    const Rect& p = calls[0].placed;
    EXPECT_EQ(p.top, 64);
    if (c.expectLeft == 0) {
      EXPECT_EQ(p.left, 0);
    } else if (c.expectLeft == -1) {
      // Halving an odd width or an odd margin loses half a pixel, hence the tolerance of one.
      EXPECT_NEAR(p.left + p.width() / 2, 320, 1);
    } else {
      EXPECT_EQ(p.right, 640);
    }
  }
  calls.clear();
  dc.drawText("Bottom", Rect{0, 0, 200, 100}, kTextBottom | kTextSingleLine);
  EXPECT_EQ(calls[0].placed.bottom, 100);
}

TEST_F(Drawing, TextIsDrawnInTheTextColourInsideItsBoxOnly) {
  dc.setTextColor(rgb(0, 223, 223));
  dc.drawText("Select", Rect{100, 100, 400, 140}, kTextLeft | kTextSingleLine);
  Rect box = calls.at(0).placed;
  EXPECT_TRUE(anyPixel(box, rgb(0, 223, 223)));
  // Leaves row 99 unchecked, and the next check leaves out the column just right of the box: one
  // pixel of slack around the text.
  EXPECT_TRUE(onlyColour(Rect{0, 0, 640, 99}, kBlack));
  EXPECT_TRUE(onlyColour(Rect{box.right + 1, 100, 640, 140}, kBlack));
}

TEST_F(Drawing, OpaqueBackgroundFillsTheTextBoxTransparentLeavesIt) {
  // A white page makes both outcomes visible: an opaque box turns its corner black, a transparent
  // one leaves it white.
  buffer.fill(kWhite);
  calls.clear();
  dc.setBackColor(kBlack);
  dc.setBackgroundMode(BackgroundMode::kOpaque);
  dc.drawText("Opaque", Rect{0, 0, 640, 40}, kTextLeft);
  Rect box = calls.at(0).placed;
  EXPECT_EQ(dc.pixel(box.left, box.top), kBlack);
  dc.setBackgroundMode(BackgroundMode::kTransparent);
  dc.drawText("Clear", Rect{0, 100, 640, 140}, kTextLeft);
  box = calls.at(1).placed;
  EXPECT_EQ(dc.pixel(box.left, box.top), kWhite);
  EXPECT_FALSE(calls[1].opaque);
}

// Only the word-break flag makes the rectangle's width a limit. Without it the text stays on one
// line and the measured width runs past 120.
TEST_F(Drawing, WordBreakWrapsToTheRectangleAndMeasuresAllLines) {
  Rect narrow{0, 0, 120, 480};
  Rect one = dc.measureText("word", narrow, kTextLeft | kTextWordBreak);
  Rect many = dc.measureText("word word word word word word", narrow, kTextLeft | kTextWordBreak);
  EXPECT_LE(many.width(), 120);
  // The exact number of lines depends on the face's widths, so the test asks only for at least
  // three.
  EXPECT_GE(many.height(), 3 * one.height());
  Rect unwrapped = dc.measureText("word word word word word word", narrow, kTextLeft);
  EXPECT_EQ(unwrapped.height(), one.height());
  EXPECT_GT(unwrapped.width(), 120);
  // With the calculate flag drawText returns the height it would need and leaves the log empty.
  EXPECT_EQ(dc.drawText("word word word word word word", narrow, kTextWordBreak | kTextCalcRect), many.height());
  EXPECT_TRUE(calls.empty()) << "measuring draws nothing";
}

TEST_F(Drawing, TextOutsideItsRectangleIsClippedUnlessNoClip) {
  dc.setTextColor(kWhite);
  dc.drawText("A long line of text", Rect{0, 0, 30, 40}, kTextLeft | kTextSingleLine);
  EXPECT_TRUE(onlyColour(Rect{30, 0, 300, 40}, kBlack));
  // Drawn 100 pixels lower, so the clipped text above cannot affect this check.
  dc.drawText("A long line of text", Rect{0, 100, 30, 140}, kTextLeft | kTextSingleLine | kTextNoClip);
  EXPECT_TRUE(anyPixel(Rect{30, 100, 300, 140}, kWhite));
}

TEST_F(Drawing, InvalidUtf8TextIsDrawnNotDropped) {
  dc.setTextColor(kWhite);
  // The bytes FF and FE occur nowhere in valid UTF-8. The space after them also ends the hex
  // escape in the literal.
  int h = dc.drawText(std::string("bad \xff\xfe text"), Rect{0, 0, 640, 40}, kTextLeft);
  EXPECT_GT(h, 0);
  EXPECT_TRUE(anyPixel(Rect{0, 0, 640, 40}, kWhite));
}

TEST_F(Drawing, RectangleOutlineLiesInsideTheRectangle) {
  dc.setPen(Pen{kWhite, 1});
  // The brush has a colour but is marked hollow; the black centre checked below shows that the
  // mark wins.
  dc.setBrush(Brush{kWhite, true});
  dc.rectangle(Rect{0, 0, 640, 480});
  dc.rectangle(Rect{2, 2, 640, 480});
  EXPECT_EQ(dc.pixel(0, 0), kWhite);
  EXPECT_EQ(dc.pixel(639, 479), kWhite);
  // The two one-pixel outlines lie at 0 and 2, so pixel 1 between them stays black only if neither
  // spills over.
  EXPECT_EQ(dc.pixel(1, 1), kBlack);
  EXPECT_EQ(dc.pixel(2, 2), kWhite);
  EXPECT_EQ(dc.pixel(320, 240), kBlack) << "hollow brush";
  dc.setBrush(Brush{rgb(255, 0, 0)});
  // A pen two pixels wide grows inwards: it covers 100 and 101, the fill starts inside it, and 120
  // is already outside the rectangle.
  dc.setPen(Pen{rgb(0, 0, 255), 2});
  dc.rectangle(Rect{100, 100, 120, 120});
  EXPECT_EQ(dc.pixel(100, 100), rgb(0, 0, 255));
  EXPECT_EQ(dc.pixel(101, 101), rgb(0, 0, 255));
  EXPECT_EQ(dc.pixel(110, 110), rgb(255, 0, 0));
  EXPECT_EQ(dc.pixel(120, 120), kBlack);
}

TEST_F(Drawing, PolygonIsFilledWithTheBrushAndOutlinedWithThePen) {
  dc.setPen(Pen{kWhite, 1});
  dc.setBrush(Brush{kDarkGrey});
  // The points name pixels, so the base at y = 63 paints row 63 itself, unlike a rectangle, whose
  // bottom row is excluded.
  Point up[] = {{320, 53}, {340, 63}, {300, 63}};
  dc.polygon(up);
  EXPECT_EQ(dc.pixel(320, 60), kDarkGrey);
  EXPECT_EQ(dc.pixel(320, 63), kWhite);
  EXPECT_EQ(dc.pixel(320, 70), kBlack);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, DrawCall::Kind::kPolygon);
  EXPECT_EQ(calls[0].points, std::vector<Point>(std::begin(up), std::end(up)));
}

TEST_F(Drawing, EllipseAndLineUseThePen) {
  dc.setPen(Pen{rgb(0, 255, 0), 1});
  dc.setBrush(Brush{rgb(255, 0, 0)});
  dc.ellipse(Rect{100, 100, 200, 160});
  EXPECT_EQ(dc.pixel(150, 130), rgb(255, 0, 0));
  EXPECT_EQ(dc.pixel(101, 101), kBlack) << "corners of the box stay outside the ellipse";
  // A one-pixel line must fill row 300 fully and leave row 301 black; a line on the border between
  // two rows would be smeared over both.
  dc.line(Point{0, 300}, Point{50, 300});
  EXPECT_EQ(dc.pixel(25, 300), rgb(0, 255, 0));
  EXPECT_EQ(dc.pixel(25, 301), kBlack);
}

TEST_F(Drawing, EllipseAfterTextDrawsNoLineFromTheText) {
  dc.setTextColor(kWhite);
  dc.drawText("lamp", Rect{10, 10, 100, 40}, kTextLeft | kTextSingleLine);
  dc.setPen(Pen{rgb(0, 255, 0), 1});
  dc.setBrush(Brush{rgb(255, 0, 0)});
  // Cairo joins a new arc to the path's current point when there is one, and text drawing can
  // leave one behind. Such a line would cross the area checked below.
  dc.ellipse(Rect{300, 300, 320, 320});
  // Nothing between the text and the ellipse: the ellipse starts a path of its own.
  EXPECT_TRUE(onlyColour(Rect{120, 40, 290, 290}, kBlack));
}

TEST_F(Drawing, BmpFileBlitsUnscaledAtItsCorner) {
  testkit::TestWorld world;
  // The halves differ in colour, so a mirrored picture or swapped channels would show. At 30
  // pixels a row also needs two padding bytes, which the loader must skip.
  testing::writeFile(world.path("joystick.bmp"),
                     testing::bmp24(30, 20, [](int x, int y) { return x < 15 ? rgb(255, 0, 0) : rgb(0, 0, 255); }));
  auto bmp = Bitmap::loadBmp(world.path("joystick.bmp"));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->width(), 30);
  EXPECT_EQ(bmp->height(), 20);
  dc.blit(*bmp, 20, 400);
  EXPECT_EQ(dc.pixel(20, 400), rgb(255, 0, 0));
  // The last pixel of the picture: 20 + 30 - 1 = 49 and 400 + 20 - 1 = 419. The next two checks
  // look just past the right and bottom edges.
  EXPECT_EQ(dc.pixel(49, 419), rgb(0, 0, 255));
  EXPECT_EQ(dc.pixel(50, 419), kBlack);
  EXPECT_EQ(dc.pixel(20, 420), kBlack);
}

TEST_F(Drawing, ScaledBlitFillsTheDestinationWithSmoothFiltering) {
  auto bmp = Bitmap::blank(2, 1);
  ASSERT_TRUE(bmp);
  {
    // The inner block ends this context before the bitmap is used as a source.
    DrawContext paint(bmp->surface());
    paint.fillRect(Rect{0, 0, 1, 1}, kBlack);
    paint.fillRect(Rect{1, 0, 2, 1}, kWhite);
  }
  dc.blitScaled(*bmp, Rect{0, 0, 200, 10});
  // Each source pixel becomes 100 wide, with centres near x = 50 and x = 150. Outside them the end
  // colours must hold unmixed up to the border, while x = 100 lies halfway between black and
  // white.
  EXPECT_EQ(dc.pixel(2, 5), kBlack);
  EXPECT_EQ(dc.pixel(197, 5), kWhite);
  Rgb middle = dc.pixel(100, 5);
  EXPECT_GT(middle.r, 40);
  EXPECT_LT(middle.r, 215) << "a smooth ramp, not a hard edge";
  EXPECT_EQ(dc.pixel(100, 10), kBlack) << "nothing outside the destination";
}

TEST_F(Drawing, MissingOrDamagedBmpGivesNoBitmap) {
  testkit::TestWorld world;
  EXPECT_FALSE(Bitmap::loadBmp(world.path("absent.bmp")));
  auto bytes = testing::bmp24(64, 64, [](int, int) { return kWhite; });
  // Keeps the 54 header bytes and 26 bytes of pixels, where the headers announce 64 rows of 192
  // bytes, 12288 in all.
  bytes.resize(80);  // headers promise far more pixels than the file holds
  testing::writeFile(world.path("short.bmp"), bytes);
  EXPECT_FALSE(Bitmap::loadBmp(world.path("short.bmp")));
  testing::writeFile(world.path("text.bmp"), {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(Bitmap::loadBmp(world.path("text.bmp")));
}

TEST_F(Drawing, SavedBmpLoadsBackTheSamePicture) {
  testkit::TestWorld world;
  auto bmp = Bitmap::blank(8, 4);
  {
    DrawContext paint(bmp->surface());
    // Three different channel values, so red and blue swapped on saving or loading would be
    // noticed.
    paint.fillRect(Rect{4, 0, 8, 4}, rgb(10, 200, 30));
  }
  ASSERT_TRUE(bmp->saveBmp(world.path("saved.bmp")));
  auto back = Bitmap::loadBmp(world.path("saved.bmp"));
  ASSERT_TRUE(back);
  dc.blit(*back, 0, 0);
  EXPECT_EQ(dc.pixel(0, 0), kBlack);
  EXPECT_EQ(dc.pixel(7, 3), rgb(10, 200, 30));
}

}  // namespace
}  // namespace krv::console
