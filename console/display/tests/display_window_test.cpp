// Opens the real console window (under a private X server in CI) and reads one frame
// back from the window's renderer.
#include <gtest/gtest.h>

#include "console/display/font.h"
#include "console/display/full_display.h"

namespace krv::console {
namespace {

Rgb rgbOf(uint32_t p) { return rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)); }

class Window : public ::testing::TestWithParam<ScreenMode> {};

TEST_P(Window, PresentedFrameReachesTheWindow) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  EXPECT_EQ(display.width(), 640);
  EXPECT_EQ(display.height(), 480);
  EXPECT_NE(display.window(), nullptr);

  Font font(FontSpec{"MS Sans Serif", 24, 700});
  display.setFont(&font);
  display.clear(rgb(0, 0, 128));
  DrawContext* dc = nullptr;
  ASSERT_TRUE(display.beginDraw(dc));
  dc->fillRect(Rect{600, 440, 640, 480}, rgb(255, 0, 0));
  dc->setTextColor(rgb(0, 223, 223));
  dc->setBackgroundMode(BackgroundMode::kTransparent);
  std::vector<DrawCall> calls;
  dc->setRecorder(&calls);
  dc->drawText("Operator Console", Rect{0, 20, 640, 60}, kTextCenter | kTextSingleLine);
  dc->setRecorder(nullptr);
  ASSERT_TRUE(display.endDraw(dc));
  display.present();

  std::vector<uint32_t> frame;
  ASSERT_TRUE(display.readFrame(frame));
  ASSERT_EQ(frame.size(), 640u * 480u);
  auto at = [&](int x, int y) { return rgbOf(frame[size_t(y) * 640 + size_t(x)]); };
  EXPECT_EQ(at(10, 10), rgb(0, 0, 128));
  EXPECT_EQ(at(620, 460), rgb(255, 0, 0));
  ASSERT_EQ(calls.size(), 1u);
  bool textSeen = false;
  const Rect& box = calls[0].placed;
  for (int y = box.top; y < box.bottom && !textSeen; ++y)
    for (int x = box.left; x < box.right && !textSeen; ++x) textSeen = at(x, y) == rgb(0, 223, 223);
  EXPECT_TRUE(textSeen) << "the title's pixels reach the window";
}

TEST_P(Window, DisplayAlreadyAt640x480KeepsItsMode) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  EXPECT_FALSE(display.modeChanged());
}

INSTANTIATE_TEST_SUITE_P(Modes, Window, ::testing::Values(ScreenMode::kWindowed, ScreenMode::kFullScreen),
                         [](const auto& info) { return info.param == ScreenMode::kWindowed ? "Windowed" : "FullScreen"; });

}  // namespace
}  // namespace krv::console
