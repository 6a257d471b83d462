// Opens the real console window (under a private X server in CI) and reads one frame
// back from the window's renderer, and what the X server shows on its screen.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/testing/test_world.h"
#include "console/display/font.h"
#include "console/display/full_display.h"
#include "console/display/kms_presenter.h"
#include "screen_capture.h"
#include "x11_windows.h"

namespace krv::console {

// Lets googletest print colours in failure messages. It finds this function by argument-dependent
// lookup, so it must stay in Rgb's own namespace and outside the unnamed one. The casts make
// byte-sized channels print as numbers, not characters.
void PrintTo(const Rgb& c, std::ostream* os) { *os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")"; }

namespace {

// Splits a 0x00RRGGBB word; each cast drops the bits above its channel, so 0x0000DFDF gives rgb(0,
// 223, 223).
Rgb rgbOf(uint32_t p) { return rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)); }

// Holds nothing shared: each test makes its own display in the mode given as its parameter.
class Window : public ::testing::TestWithParam<ScreenMode> {};

TEST_P(Window, PresentedFrameReachesTheWindow) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  EXPECT_EQ(display.width(), 640);
  EXPECT_EQ(display.height(), 480);
  // An SDL window where SDL shows the frames; our own presenters need none.
  if (display.presenterName().rfind("sdl-", 0) == 0) {
    EXPECT_NE(display.window(), nullptr);
  }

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

// Where a frame pixel shows on the screen: full screen scales the frame to fill the
// screen keeping its shape; a window shows it unscaled at the top left.
struct Placement {
  double scale = 1;
  int left = 0, top = 0;
  int x(double frameX) const { return left + int(frameX * scale); }
  int y(double frameY) const { return top + int(frameY * scale); }
};

// Finds the largest scale at which the whole frame fits and centres it. On a 1920 x 1080 screen
// the scale is min(3, 2.25) = 2.25, left is (1920 - 1440) / 2 = 240 and top is 0, so frame point
// (20, 20) shows at (285, 45).
Placement placementOn(const testing::ScreenCapture& screen, ScreenMode mode) {
  Placement p;
  if (mode == ScreenMode::kWindowed) return p;
  p.scale = std::min(screen.width / 640.0, screen.height / 480.0);
  p.left = int((screen.width - 640 * p.scale) / 2);
  p.top = int((screen.height - 480 * p.scale) / 2);
  return p;
}

// The frames are drawn in memory; showing them needs no GL stack (Mesa's software GL
// and LLVM took about 85 MiB of the console's memory on X11).
TEST_P(Window, ShowingFramesLoadsNoGlLibrary) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  display.clear(rgb(0, 0, 128));
  display.present();
  std::vector<uint32_t> frame;
  ASSERT_TRUE(display.readFrame(frame));
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
      EXPECT_EQ(line.find(gl), std::string::npos) << "loaded: " << line;
}

TEST_P(Window, TheScreenShowsTheWholeFrame) {
  testkit::TestWorld world;
  if (testing::onWayland() && GetParam() == ScreenMode::kWindowed)
    GTEST_SKIP() << "a Wayland compositor places a window where it likes";
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  // A marked square in each corner of the frame on a dark blue page.
  struct Mark {
    Rect rect;
    Rgb color;
  };
  const Mark marks[] = {{Rect{0, 0, 40, 40}, rgb(255, 0, 0)},
                        {Rect{600, 0, 640, 40}, rgb(0, 255, 0)},
                        {Rect{0, 440, 40, 480}, rgb(255, 255, 0)},
                        {Rect{600, 440, 640, 480}, rgb(255, 255, 255)}};
  for (int frame = 0; frame < 3; ++frame) {
    display.clear(rgb(0, 0, 128));
    DrawContext* dc = nullptr;
    ASSERT_TRUE(display.beginDraw(dc));
    for (const Mark& m : marks) dc->fillRect(m.rect, m.color);
    ASSERT_TRUE(display.endDraw(dc));
    display.present();
  }

  const testing::ScreenCapture screen = testing::captureScreen(world.path("screen.xwd"));
  if (!screen.ok()) GTEST_SKIP() << "screen test skipped: " << screen.error;
  const Placement at = placementOn(screen, GetParam());
  for (const Mark& m : marks) {
    const double cx = (m.rect.left + m.rect.right) / 2.0, cy = (m.rect.top + m.rect.bottom) / 2.0;
    EXPECT_EQ(screen.at(at.x(cx), at.y(cy)), m.color)
        << "frame corner (" << cx << ", " << cy << ") at screen (" << at.x(cx) << ", " << at.y(cy) << ") of a "
        << screen.width << " x " << screen.height << " screen";
  }
  EXPECT_EQ(screen.at(at.x(320), at.y(240)), rgb(0, 0, 128)) << "the middle of the page";
}

// On a 640 x 480 screen the full-screen frame is the screen's picture, pixel for pixel:
// text, colours and all (what the presenter hands over is what a person sees).
// (Run on 640 x 480 screens only.)
TEST(FullScreenWindow, AScreenOfTheFramesSizeShowsItPixelForPixel) {
  testkit::TestWorld world;
  fullDisplay display("KmwOpcon", "KMW Operator Console", ScreenMode::kFullScreen);
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  Font font(FontSpec{"MS Sans Serif", 24, 700});
  display.setFont(&font);
  for (int frame = 0; frame < 3; ++frame) {
    display.clear(rgb(0, 0, 128));
    DrawContext* dc = nullptr;
    ASSERT_TRUE(display.beginDraw(dc));
    dc->fillRect(Rect{0, 0, 40, 40}, rgb(255, 0, 0));
    dc->fillRect(Rect{600, 440, 640, 480}, rgb(255, 255, 255));
    dc->setTextColor(rgb(0, 223, 223));
    dc->setBackgroundMode(BackgroundMode::kTransparent);
    dc->drawText("Operator Console", Rect{0, 20, 640, 60}, kTextCenter | kTextSingleLine);
    ASSERT_TRUE(display.endDraw(dc));
    display.present();
  }
  std::vector<uint32_t> frame;
  ASSERT_TRUE(display.readFrame(frame));
  const testing::ScreenCapture screen = testing::captureScreen(world.path("screen.xwd"));
  if (!screen.ok()) GTEST_SKIP() << "screen test skipped: " << screen.error;
  ASSERT_EQ(screen.width, 640);
  ASSERT_EQ(screen.height, 480);
  size_t wrong = 0;
  std::string first;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (screen.at(x, y) != rgbOf(frame[size_t(y) * 640 + size_t(x)]) && wrong++ == 0)
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
  EXPECT_EQ(wrong, 0u) << "pixels that differ, the first at " << first;
}

TEST_P(Window, TheWindowManagerSeesTheConsolesClassAndTitle) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  display.present();
  const auto windows = testing::topLevelWindows();
  if (windows.empty()) GTEST_SKIP() << "no X server to ask";
  bool seen = false;
  // Collects every window found, so that a failure message lists what the server did report.
  std::string all;
  for (const auto& w : windows) {
    all += " \"" + w.title + "\" (" + w.instance + ", " + w.className + ")";
    seen = seen || (w.title == "KMW Operator Console" && w.className == "KmwOpcon");
  }
  EXPECT_TRUE(seen) << "top-level windows:" << all;
}

// A windowed display does not touch the screen mode. A full-screen one reports no change only when
// the size and pixel format after taking the screen equal the desktop's.
TEST_P(Window, DisplayAlreadyAt640x480KeepsItsMode) {
  fullDisplay display("KmwOpcon", "KMW Operator Console", GetParam());
  if (!display.hasSurfaces()) GTEST_SKIP() << "window test skipped: " << display.setupError();
  EXPECT_FALSE(display.modeChanged());
}

// On Wayland the keys typed in the console's own window arrive in SDL's event queue,
// where the console reads the keys of SDL's windows: needs weston's X11 backend (its seat
// takes the keys xdotool types into its X server).
TEST(WaylandWindowKeys, KeysTypedInTheWindowArriveInSdlsEventQueue) {
  const char* x11 = std::getenv("KRV_WESTON_X11_DISPLAY");
  if (!testing::onWayland() || !x11 || !*x11) GTEST_SKIP() << "needs weston's X11 backend (KRV_WESTON_BACKEND=x11)";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  fullDisplay display("KmwOpcon", "KMW Operator Console", ScreenMode::kFullScreen);
  ASSERT_TRUE(display.hasSurfaces()) << display.setupError();
  ASSERT_EQ(display.presenterName(), "wayland-shm");
  ASSERT_TRUE(display.deliversSdlEvents());
  for (int i = 0; i < 5; ++i) display.present();  // shown and given the keyboard
  const std::string type = std::string("DISPLAY='") + x11 + "' xdotool mousemove 320 240 key Down key Escape key KP_Enter key a";
  ASSERT_EQ(std::system(type.c_str()), 0);
  struct Seen {
    SDL_Keycode sym;
    bool down, up;
  };
  std::vector<Seen> want = {{SDLK_DOWN, false, false}, {SDLK_ESCAPE, false, false}, {SDLK_KP_ENTER, false, false},
                            {SDLK_UNKNOWN, false, false}};
  auto allSeen = [&] { return std::all_of(want.begin(), want.end(), [](const Seen& s) { return s.down && s.up; }); };
  for (int frame = 0; frame < 180 && !allSeen(); ++frame) {
    display.present();  // the window's events are read while frames are shown
    for (SDL_Event e; SDL_PollEvent(&e);)
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
        for (Seen& s : want)
          if (s.sym == e.key.keysym.sym) (e.type == SDL_KEYDOWN ? s.down : s.up) = true;
  }
  for (const Seen& s : want) {
    EXPECT_TRUE(s.down) << SDL_GetKeyName(s.sym) << " pressed";
    EXPECT_TRUE(s.up) << SDL_GetKeyName(s.sym) << " released";
  }
}

// On a DRM device (a cabinet without a display server; in CI, the vkms module), the
// frame reaches the output's buffer whole and nothing of GL is loaded. Without a device,
// or with the output held by a display server, there is nothing to test.
TEST(KmsOutput, ShowsTheFrameWithoutGl) {
  bool anyCard = false;
  for (int i = 0; i < 16; ++i) anyCard = anyCard || access(("/dev/dri/card" + std::to_string(i)).c_str(), F_OK) == 0;
  if (!anyCard) GTEST_SKIP() << "no DRM device in /dev/dri (load vkms, or run on a cabinet, to test KMS/DRM)";
  KmsPresenter presenter(640, 480);
  if (!presenter.ok()) GTEST_SKIP() << "no DRM output to test: " << presenter.error();
  std::vector<uint32_t> frame(640u * 480u);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) frame[size_t(y) * 640 + size_t(x)] = uint32_t(x * 255 / 639) << 16 | uint32_t(y * 255 / 479);
  const ConstPixelRows rows{frame.data(), 640, 480, 640 * 4};
  if (!presenter.show(rows)) GTEST_SKIP() << "the output is held by another program (a display server)";
  ASSERT_TRUE(presenter.show(rows)) << "the second frame goes by page flip";
  ASSERT_TRUE(presenter.show(rows));
  std::vector<uint32_t> shown;
  ASSERT_TRUE(presenter.readFrame(640, 480, shown));
  EXPECT_EQ(shown, frame);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
      EXPECT_EQ(line.find(gl), std::string::npos) << "loaded: " << line;
}

// The console's display on SDL's KMS/DRM driver: no SDL window (SDL's would be a GL
// one), the frames through the presenter above, the keyboard through SDL's driver.
TEST(KmsOutput, TheConsolesDisplayShowsItsFramesThere) {
  bool anyCard = false;
  for (int i = 0; i < 16; ++i) anyCard = anyCard || access(("/dev/dri/card" + std::to_string(i)).c_str(), F_OK) == 0;
  if (!anyCard) GTEST_SKIP() << "no DRM device in /dev/dri (load vkms, or run on a cabinet, to test KMS/DRM)";
  constexpr int kNoOutput = 77;
  // In a child process: the video driver is chosen through the environment.
  const int rc = testkit::runInChildProcess([] {
    setenv("SDL_VIDEODRIVER", "kmsdrm", 1);
    fullDisplay display("KmwOpcon", "KMW Operator Console", ScreenMode::kFullScreen);
    if (!display.hasSurfaces()) {
      std::fprintf(stderr, "no KMS/DRM display: %s\n", display.setupError().c_str());
      return kNoOutput;
    }
    if (display.presenterName() != "kms-dumb" || display.window() || !display.deliversSdlEvents()) return 2;
    display.clear(rgb(0, 0, 128));
    DrawContext* dc = nullptr;
    if (!display.beginDraw(dc)) return 3;
    dc->fillRect(Rect{600, 440, 640, 480}, rgb(255, 0, 0));
    display.endDraw(dc);
    display.present();
    display.present();
    std::vector<uint32_t> frame;
    if (!display.readFrame(frame) || frame.size() != 640u * 480u) return 4;
    if (rgbOf(frame[10 * 640 + 10]) != rgb(0, 0, 128) || rgbOf(frame[460 * 640 + 620]) != rgb(255, 0, 0)) return 5;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
        if (line.find(gl) != std::string::npos) return 6;
    return 0;
  });
  if (rc == kNoOutput) GTEST_SKIP() << "SDL's KMS/DRM driver or the output is not available (see above)";
  EXPECT_EQ(rc, 0) << "2: not our presenter, 3-5: the frame did not arrive, 6: GL loaded";
}

// Runs each Window test once per mode; the function supplies the readable suffix of the test
// names, which must be unique.
INSTANTIATE_TEST_SUITE_P(Modes, Window, ::testing::Values(ScreenMode::kWindowed, ScreenMode::kFullScreen),
                         [](const auto& info) { return info.param == ScreenMode::kWindowed ? "Windowed" : "FullScreen"; });

}  // namespace
}  // namespace krv::console
