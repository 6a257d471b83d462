// The SDL window's events as the shell reads them, on SDL's off-screen video driver
// (asked for by name, so the display accepts it): keys with their auto-repeat mark,
// the window closing, and SIGTERM as the quit request.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "common/testing/test_world.h"
#include "console/shell/sdl_console_window.h"

namespace krv::console {
namespace {

// Before main, so before SDL or any thread starts.
const std::string kVideoDriver = testkit::setTestEnvironment("SDL_VIDEODRIVER", "offscreen");

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<sdlConsoleWindow>(windowMode{false, 0});
    if (!window->display().window()) GTEST_SKIP() << "no SDL video here";
    windowEvent e;
    while (window->nextEvent(e)) {
    }  // the window's own start-up events
  }

  void pushKey(Uint32 type, SDL_Keycode key, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(window->display().window());
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  std::unique_ptr<sdlConsoleWindow> window;
};

TEST_F(SdlWindow, KeysArriveWithTheirMeaningAndTheRepeatMark) {
  struct Case {
    SDL_Keycode sym;
    consoleKey key;
  };
  const Case cases[] = {{SDLK_DOWN, consoleKey::kDown},   {SDLK_UP, consoleKey::kUp},
                        {SDLK_RIGHT, consoleKey::kRight}, {SDLK_LEFT, consoleKey::kLeft},
                        {SDLK_RETURN, consoleKey::kEnter}, {SDLK_KP_ENTER, consoleKey::kEnter},
                        {SDLK_F1, consoleKey::kF1},       {SDLK_ESCAPE, consoleKey::kEscape},
                        {SDLK_a, consoleKey::kOther}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.sym));
    pushKey(SDL_KEYDOWN, c.sym);
    pushKey(SDL_KEYDOWN, c.sym, true);
    pushKey(SDL_KEYUP, c.sym);
    windowEvent e;
    ASSERT_TRUE(window->nextEvent(e));
    EXPECT_EQ(e.kind, windowEvent::Kind::kKeyDown);
    EXPECT_EQ(e.key, c.key);
    EXPECT_FALSE(e.repeat);
    ASSERT_TRUE(window->nextEvent(e));
    EXPECT_TRUE(e.repeat);
    ASSERT_TRUE(window->nextEvent(e));
    EXPECT_EQ(e.kind, windowEvent::Kind::kKeyUp);
    EXPECT_EQ(e.key, c.key);
    EXPECT_FALSE(window->nextEvent(e));
  }
}

TEST_F(SdlWindow, ClosingTheWindowIsTheQuitRequest) {
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(window->display().window());
  ASSERT_EQ(SDL_PushEvent(&close), 1);
  windowEvent e;
  ASSERT_TRUE(window->nextEvent(e));
  EXPECT_EQ(e.kind, windowEvent::Kind::kQuit);
}

TEST_F(SdlWindow, TheWindowSystemsQuitIsTheQuitRequest) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  windowEvent e;
  ASSERT_TRUE(window->nextEvent(e));
  EXPECT_EQ(e.kind, windowEvent::Kind::kQuit);
}

TEST_F(SdlWindow, VisibleUntilMinimised) {
  EXPECT_TRUE(window->visible());
  SDL_Event minimised{};
  minimised.type = SDL_WINDOWEVENT;
  minimised.window.event = SDL_WINDOWEVENT_MINIMIZED;
  minimised.window.windowID = SDL_GetWindowID(window->display().window());
  ASSERT_EQ(SDL_PushEvent(&minimised), 1);
  windowEvent e;
  ASSERT_TRUE(window->nextEvent(e));
  EXPECT_EQ(e.kind, windowEvent::Kind::kVisibility);
}

// Last: the signal's mark stays for the rest of the process.
TEST_F(SdlWindow, ZzSigtermIsTheQuitRequest) {
  windowEvent e;
  EXPECT_FALSE(window->nextEvent(e));
  std::raise(SIGTERM);  // handled: the process goes on
  ASSERT_TRUE(window->nextEvent(e));
  EXPECT_EQ(e.kind, windowEvent::Kind::kQuit);
}

}  // namespace
}  // namespace krv::console
