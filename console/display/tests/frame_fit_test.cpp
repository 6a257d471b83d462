// Fitting the 640 x 480 frame to screens of other sizes and strides (what the Wayland
// and KMS/DRM presenters show), reading it back, and the choice of a DRM mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/display/frame_fit.h"

namespace krv::console {
namespace {

// A frame whose every pixel names its own place: 0x00XXXYYY-ish, distinct for 640 x 480.
std::vector<uint32_t> numberedFrame(int w, int h) {
  std::vector<uint32_t> f(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y) * size_t(w) + size_t(x)] = uint32_t(y) << 12 | uint32_t(x);
  return f;
}

struct FitCase {
  int screenW, screenH;
  int left, top, width, height;  // where the frame lies
};

class FitFrame : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitFrame, TheFrameIsScaledCentredAndReadBackWhole) {
  const FitCase c = GetParam();
  const FramePlacement at = placeFrame(640, 480, c.screenW, c.screenH);
  EXPECT_EQ(at.left, c.left);
  EXPECT_EQ(at.top, c.top);
  EXPECT_EQ(at.width, c.width);
  EXPECT_EQ(at.height, c.height);

  const std::vector<uint32_t> frame = numberedFrame(640, 480);
  // The screen's rows are padded (a DRM pitch or a buffer stride of its own), and
  // filled with a marker first so that every pixel written shows.
  const int stride = c.screenW * 4 + 64;
  std::vector<unsigned char> screen(size_t(stride) * size_t(c.screenH) + 4, 0xAB);
  fitFrame(ConstPixelRows{frame.data(), 640, 480, 640 * 4},
           PixelRows{reinterpret_cast<uint32_t*>(screen.data()), c.screenW, c.screenH, stride});
  auto px = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, &screen[size_t(y) * size_t(stride) + size_t(x) * 4], 4);
    return v;
  };
  // Bars are black (opaque), the padding after each row is untouched, nothing written
  // past the last row.
  for (int y = 0; y < c.screenH; ++y) {
    if (c.left > 0) {
      EXPECT_EQ(px(0, y), 0xff000000u) << "left bar, row " << y;
    }
    if (c.left + c.width < c.screenW) {
      EXPECT_EQ(px(c.screenW - 1, y), 0xff000000u) << "right bar, row " << y;
    }
    EXPECT_EQ(screen[size_t(y) * size_t(stride) + size_t(c.screenW) * 4], 0xAB) << "padding, row " << y;
  }
  if (c.top > 0) {
    EXPECT_EQ(px(c.screenW / 2, 0), 0xff000000u) << "top bar";
  }
  EXPECT_EQ(screen.back(), 0xAB);
  // The frame's corners sit at the placement's corners.
  EXPECT_EQ(px(c.left, c.top) & 0xffffffu, frame[0]);
  EXPECT_EQ(px(c.left + c.width - 1, c.top + c.height - 1) & 0xffffffu, frame.back());

  // Read back, it is the frame again, pixel for pixel.
  const std::vector<uint32_t> back =
      frameOnScreen(ConstPixelRows{reinterpret_cast<const uint32_t*>(screen.data()), c.screenW, c.screenH, stride},
                    640, 480);
  ASSERT_EQ(back.size(), frame.size());
  size_t wrong = 0;
  for (size_t i = 0; i < frame.size(); ++i) wrong += back[i] != frame[i];
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, FitFrame,
                         ::testing::Values(FitCase{640, 480, 0, 0, 640, 480},      // the console's own mode
                                           FitCase{800, 600, 0, 0, 800, 600},      // 4:3, larger
                                           FitCase{1024, 768, 0, 0, 1024, 768},    //
                                           FitCase{1280, 720, 160, 0, 960, 720},   // wide: bars left and right
                                           FitCase{1920, 1080, 240, 0, 1440, 1080},  //
                                           FitCase{1280, 1024, 0, 32, 1280, 960},  // 5:4: bars top and bottom
                                           FitCase{720, 480, 40, 0, 640, 480}),    // wider, same height: unscaled
                         [](const auto& info) {
                           return std::to_string(info.param.screenW) + "x" + std::to_string(info.param.screenH);
                         });

TEST(FitFrame, NoFrameGivesABlackScreen) {
  std::vector<uint32_t> screen(32 * 24, 0x12345678u);
  fitFrame(ConstPixelRows{nullptr, 640, 480, 0}, PixelRows{screen.data(), 32, 24, 32 * 4});
  for (uint32_t p : screen) ASSERT_EQ(p, 0xff000000u);
}

TEST(FitFrame, AScreenSmallerThanTheFrameShowsItShrunk) {
  const std::vector<uint32_t> frame = numberedFrame(640, 480);
  std::vector<uint32_t> screen(320 * 240, 0);
  fitFrame(ConstPixelRows{frame.data(), 640, 480, 640 * 4}, PixelRows{screen.data(), 320, 240, 320 * 4});
  // Every other pixel, from the middle of each 2 x 2 block.
  EXPECT_EQ(screen[0] & 0xffffffu, frame[size_t(1) * 640 + 1]);
  EXPECT_EQ(screen[size_t(239) * 320 + 319] & 0xffffffu, frame[size_t(479) * 640 + 639]);
}

struct ModeCase {
  const char* name;
  std::vector<ScreenModeInfo> modes;
  int chosen;
};

TEST(ChooseScreenMode, TakesTheFramesSizeElseThePreferredMode) {
  const ModeCase cases[] = {
      {"no modes", {}, -1},
      {"640 x 480 offered beside a preferred 1920 x 1080",
       {{1920, 1080, 60, true}, {1024, 768, 60, false}, {640, 480, 60, false}},
       2},
      {"640 x 480 at 60 Hz over 75 Hz", {{1024, 768, 60, true}, {640, 480, 75, false}, {640, 480, 60, false}}, 2},
      {"640 x 480 at 72 Hz when that is all", {{1024, 768, 60, true}, {640, 480, 72, false}}, 1},
      {"no 640 x 480: the preferred mode", {{1280, 1024, 60, false}, {1920, 1080, 60, true}}, 1},
      {"nothing preferred: the first", {{1280, 1024, 60, false}, {800, 600, 60, false}}, 0},
  };
  for (const ModeCase& c : cases) EXPECT_EQ(chooseScreenMode(c.modes, 640, 480), c.chosen) << c.name;
}

}  // namespace
}  // namespace krv::console
