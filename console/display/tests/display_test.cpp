/*
 * Exercises drawing passes, text output and frame keeping without opening a window. A plain
 * Display draws on a context the caller brings, while OffscreenDisplay hands out the context of
 * its own back buffer, and the two answer a second beginDraw differently. Text output is checked
 * through the log of recorded drawing calls, and frames through single pixels, the frame count and
 * the PNG files written.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>

#include "common/testing/test_world.h"
#include "console/display/back_buffer.h"
#include "console/display/display.h"
#include "console/display/font.h"
#include "console/display/offscreen_display.h"

namespace krv::console {
namespace {

TEST(Display, BaseRefusesASecondBeginDrawUntilEndDraw) {
  Display display;
  BackBuffer buffer(640, 480);
  DrawContext* mine = &buffer.context();
  // For the base class the pointer is an input: it must already name the context to draw on when
  // beginDraw is called.
  DrawContext* first = mine;
  EXPECT_TRUE(display.beginDraw(first));
  EXPECT_EQ(display.currentContext(), mine);
  DrawContext* second = mine;
  EXPECT_FALSE(display.beginDraw(second));
  EXPECT_TRUE(display.endDraw(mine));
  EXPECT_FALSE(display.endDraw(mine)) << "no pass is open any more";
  EXPECT_TRUE(display.beginDraw(second));
  EXPECT_TRUE(display.endDraw(mine));
}

TEST(Display, BaseGivesTheAdoptedContextItsTextState) {
  Display display;
  Font font(FontSpec{"MS Sans Serif", 24, 700});
  display.setFont(&font);
  display.setTextColor(rgb(1, 2, 3));
  display.setBackColor(rgb(4, 5, 6));
  BackBuffer buffer(64, 64);
  // Gives the context a colour that differs from the display's, so the checks below can pass only
  // if beginDraw replaces it.
  buffer.context().setTextColor(rgb(9, 9, 9));
  DrawContext* dc = &buffer.context();
  ASSERT_TRUE(display.beginDraw(dc));
  EXPECT_EQ(dc->textColor(), rgb(1, 2, 3));
  EXPECT_EQ(dc->backColor(), rgb(4, 5, 6));
  EXPECT_EQ(dc->font(), &font);
  display.endDraw(dc);
}

TEST(Display, BasePrintTextWithoutAPassDrawsNothingAndReturnsZero) {
  Display display;
  EXPECT_EQ(display.printText("hello"), 0);
}

TEST(Display, PrintTextOfTwoLinesReturnsTheHeightOfBoth) {
  OffscreenDisplay display;
  Font font(FontSpec{"MS Sans Serif", 24, 700});
  display.setFont(&font);
  int one = display.printText("Line one");
  int two = display.printText("Line one\nLine two");
  // A 24-pixel face must give a line of more than 20 pixels. This also rules out a zero height,
  // with which the doubling check below would hold for no text at all.
  EXPECT_GT(one, 20);
  EXPECT_EQ(two, 2 * one);
  // The base class does the same on a context the caller brings.
  Display base;
  base.setFont(&font);
  BackBuffer buffer(640, 480);
  DrawContext* dc = &buffer.context();
  ASSERT_TRUE(base.beginDraw(dc));
  EXPECT_EQ(base.printText("Line one\nLine two"), two);
  base.endDraw(dc);
}

TEST(Display, PrintTextStartsAtTheTextPositionInTheTextColour) {
  OffscreenDisplay display;
  std::vector<DrawCall> calls;
  // The recorder sits on the back buffer's context, so it also sees the pass that printFormatted
  // opens and closes by itself.
  display.setRecorder(&calls);
  display.setTextPosition(100, 200);
  display.printFormatted("Credits %d", 7);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Credits 7");
  EXPECT_EQ(calls[0].placed.left, 100);
  EXPECT_EQ(calls[0].placed.top, 200);
  // No colour was set in this test, so this is the text colour a new display starts with.
  EXPECT_EQ(calls[0].color, rgb(192, 192, 192));
  EXPECT_EQ(display.currentContext(), nullptr) << "printText closes the pass it opened";
}

TEST(Display, PrintFormattedCutsAt255Characters) {
  OffscreenDisplay display;
  std::vector<DrawCall> calls;
  display.setRecorder(&calls);
  std::string longText(400, 'x');
  display.printFormatted("%s", longText.c_str());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text.size(), 255u);
}

// Blue is presented before the surface is lost; the red clear and the second present must then
// leave both the shown picture and the frame count alone.
TEST(OffscreenDisplay, LostSurfaceDrawsNothingAndKeepsTheShownFrame) {
  OffscreenDisplay display;
  display.clear(rgb(0, 0, 255));
  display.present();
  display.setSurfaceLost(true);
  DrawContext* dc = nullptr;
  EXPECT_FALSE(display.beginDraw(dc));
  display.clear(rgb(255, 0, 0));
  EXPECT_EQ(display.printText("nothing"), 0);
  display.present();
  EXPECT_EQ(display.presentedPixel(10, 10), rgb(0, 0, 255));
  EXPECT_EQ(display.frameCount(), 1);
  // Drawing works again as soon as the flag is dropped; the same buffers stay in use.
  display.setSurfaceLost(false);
  EXPECT_TRUE(display.beginDraw(dc));
  display.endDraw(dc);
}

// Unlike the base class, a second beginDraw succeeds here, but passes do not nest: the first
// endDraw closes the one pass, and the second finds nothing to close.
TEST(OffscreenDisplay, BeginDrawDuringAnOpenPassHandsOutTheSameContext) {
  OffscreenDisplay display;
  DrawContext* a = nullptr;
  DrawContext* b = nullptr;
  ASSERT_TRUE(display.beginDraw(a));
  ASSERT_TRUE(display.beginDraw(b));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(display.endDraw(a));
  EXPECT_FALSE(display.endDraw(b));
}

TEST(OffscreenDisplay, WritesEachPresentedFrameAsAPng) {
  testkit::TestWorld world;
  OffscreenDisplay display;
  display.setOutputFolder(world.dir());
  display.clear(rgb(255, 0, 0));
  display.present();
  display.clear(rgb(0, 255, 0));
  display.present();
  // Numbers start at 000, so the second frame is 001.
  EXPECT_EQ(display.lastWrittenFrame(), world.path("frame-001.png"));
  for (auto [name, red, green] : {std::tuple{"frame-000.png", 255, 0}, std::tuple{"frame-001.png", 0, 255}}) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(world.path(name).c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << name;
    EXPECT_EQ(cairo_image_surface_get_width(png), 640);
    EXPECT_EQ(cairo_image_surface_get_height(png), 480);
    // Cairo asks for a flush before a surface's memory is read directly.
    cairo_surface_flush(png);
    // Cairo keeps each pixel as a native 32-bit word with red in bits 16 to 23 and green in bits 8
    // to 15. One pixel is enough, since clear fills the whole frame.
    uint32_t p = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
    EXPECT_EQ(int(p >> 16 & 0xff), red) << name;
    EXPECT_EQ(int(p >> 8 & 0xff), green) << name;
    cairo_surface_destroy(png);
  }
}

// Folders cannot be created under /proc, so the write fails for every user. The frame is still
// kept and counted, and the last written path stays empty.
TEST(OffscreenDisplay, UnwritableFolderKeepsPresentingWithoutAFile) {
  OffscreenDisplay display;
  display.setOutputFolder("/proc/no-such-folder");
  display.clear(rgb(9, 9, 9));
  display.present();
  EXPECT_EQ(display.frameCount(), 1);
  EXPECT_EQ(display.lastWrittenFrame(), "");
  EXPECT_EQ(display.presentedPixel(0, 0), rgb(9, 9, 9));
}

TEST(Fonts, PageFacesResolveToTheInstalledFaces) {
  Font title(FontSpec{"MS Sans Serif", 24, 700});
  Font small(FontSpec{"Elite", 20, 700, true});
  EXPECT_EQ(title.resolvedFamily(), "DejaVu Sans");
  std::string smallFamily = small.resolvedFamily();
  // Either answer is right, because Courier Prime may not be installed and the monospaced face is
  // next in the list.
  EXPECT_TRUE(smallFamily == "Courier Prime" || smallFamily == "DejaVu Sans Mono") << smallFamily;
  // Compares the list asked for, which does not depend on the installed fonts; the lower-case name
  // shows that case does not matter.
  EXPECT_EQ(installedFamiliesFor(FontSpec{"elite", 20, 700, true}), "Courier Prime,DejaVu Sans Mono");
}

}  // namespace
}  // namespace krv::console
