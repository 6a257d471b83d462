// What the panel reads off the screen, against a real X server (Xvfb): the console's
// window found by its title, blank before its first frame, drawn after, gone when closed;
// and a screen frame written as PNG.
#include <SDL.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/testing/test_world.h"
#include "tools/krvpanel/screen_capture.h"

namespace krv::panel {
namespace {

// Shows the frame and gives the X server a moment to have it on the screen.
void show(SDL_Renderer* r, uint8_t red) {
  SDL_SetRenderDrawColor(r, red, 0, 0, 255);
  SDL_RenderClear(r);
  SDL_RenderPresent(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

TEST(ScreenCapture, FindsTheConsolesWindowAndSeesWhenItHasAPicture) {
  ScreenCapture screen;
  if (!screen.ok() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display";
  EXPECT_EQ(screen.window(kConsoleWindowTitle), WindowShown::kAbsent);
  SDL_Window* w = SDL_CreateWindow(kConsoleWindowTitle, 0, 0, 640, 480, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
  ASSERT_TRUE(w) << SDL_GetError();
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_TRUE(r) << SDL_GetError();
  show(r, 0);
  EXPECT_EQ(screen.window(kConsoleWindowTitle), WindowShown::kBlank);
  EXPECT_EQ(screen.window("Another Window"), WindowShown::kAbsent);
  show(r, 200);
  EXPECT_EQ(screen.window(kConsoleWindowTitle), WindowShown::kDrawn);

  testkit::TestWorld world;
  std::string error;
  ASSERT_TRUE(screen.writePng(world.path("screen.png"), &error)) << error;
  cairo_surface_t* png = cairo_image_surface_create_from_png(world.path("screen.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 800);
  EXPECT_EQ(cairo_image_surface_get_height(png), 600);
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) + 100 * cairo_image_surface_get_stride(png));
  EXPECT_EQ(row[100] & 0xFFFFFF, 0xC80000u) << "the window's red, where it lies on the screen";
  EXPECT_EQ(row[700] & 0xFFFFFF, 0u) << "the screen beside it";
  cairo_surface_destroy(png);

  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
  SDL_PumpEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(screen.window(kConsoleWindowTitle), WindowShown::kAbsent);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(ScreenCapture, WithoutADisplayNothingIsFoundAndNoFrameIsWritten) {
  ScreenCapture screen(":31999");  // an X server that is not there
  EXPECT_FALSE(screen.ok());
  EXPECT_EQ(screen.window(kConsoleWindowTitle), WindowShown::kAbsent);
  std::string error;
  EXPECT_FALSE(screen.writePng("/nonexistent/x.png", &error));
  EXPECT_EQ(error, "no display to capture");
}

}  // namespace
}  // namespace krv::panel
