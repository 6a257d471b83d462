// krvselect: the selection front end, the program of the "Launch" record the console
// selects when several games are enabled. Shows the enabled games (selection_screen.h),
// lets the player choose one with the stick and start it with the trigger, runs it
// (game_run.h) and ends when it ends, so the start-up procedure runs the console again.
// While nobody plays it shows the attract loop. SIGTERM (the input server closing the
// running game, a service stop) closes the game and ends the front end.
// Exit codes: 0 a game ran or the front end was asked to end, 1 nothing could be
// started (no enabled game, no input server, the game would not start), 2 bad arguments.
#include <CLI/CLI.hpp>

#include "common/command_line.h"
#include <SDL2/SDL.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "cabinet/frontend/game_run.h"
#include "cabinet/frontend/selection_screen.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "console/display/full_display.h"
#include "korvane/krv_input_api.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace {

using namespace krv::frontend;

// The window, as the window system (and the development cabinet's panel) knows it.
constexpr const char* kWindowClass = "KrvSelect";
constexpr const char* kWindowTitle = "Korvane Game Selection";
constexpr uint32_t kFrameMs = 33;
constexpr uint8_t kPressed = 0x80;

volatile std::sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

uint32_t nowMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}


panelReading readPanel() {
  panelReading in;
  KrvInputJoyBlock block{};
  if (KrvInputGetJoyInfo(&block) == 0) {
    in.x = block.x;
    in.y = block.y;
    in.pov = block.pov;
    in.trigger = (block.buttons[KRVJOY_TRIG] & kPressed) != 0;
  }
  if (int32_t credits = KrvInputNumCoins(); credits >= 0) in.credits = credits;
  if (int32_t price = KrvInputCoinsPerPlay(); price >= 0) in.price = price;
  return in;
}

// Shows the selection until a game is chosen; the window is gone when it returns, so
// the game can take the screen. -1 when asked to end first.
int choose(selectionScreen& screen) {
  const auto mode = krv::readDword(krv::kRootKey, "HardwareVersion", 0) != 0 ? krv::console::ScreenMode::kFullScreen
                                                                           : krv::console::ScreenMode::kWindowed;
  krv::console::fullDisplay display(kWindowClass, kWindowTitle, mode);
  if (!display.hasSurfaces()) krv::platform::debugOut("krvselect: no screen: %s", display.setupError().c_str());
  while (!gStop) {
    const uint32_t frame = nowMs();
    for (SDL_Event e; SDL_PollEvent(&e);)
      if (e.type == SDL_QUIT) gStop = 1;
    const int start = screen.update(readPanel(), frame);
    if (start >= 0) return start;
    screen.draw(display, frame);
    display.present();
    const uint32_t spent = nowMs() - frame;
    if (spent < kFrameMs) std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs - spent));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"krvselect: the cabinet's game selection. Shows the enabled games, starts the one the player "
               "chooses with the stick and the trigger, and ends when that game ends.",
               "krvselect"};
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;

  struct sigaction stop = {};
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);

  const std::string root = krv::installRoot();
  std::vector<selectionEntry> games = loadEnabledGames(root);
  if (games.empty()) {
    krv::platform::debugOut("krvselect: no enabled game can be started");
    return 1;
  }
  if (KrvInputAttach("", 0, 0) != 0) {
    krv::platform::debugOut("krvselect: the input server cannot be reached (code 0x%08x)",
                            unsigned(KrvInputLastCallError()));
    return 1;
  }
  // The console's ranges: the stick reads 0..255 with its centre at 128.
  for (int axis = KRVJOY_X; axis < KRVJOY_NUMAXIS; ++axis) KrvInputSetJoyRange(axis, 0, 255);

  selectionScreen screen(std::move(games), nowMs());
  const int chosen = choose(screen);
  KrvInputDetach();
  if (chosen < 0) {
    krv::platform::debugOut("krvselect: asked to end");
    return 0;
  }
  const selectionEntry& game = screen.entries()[chosen];
  krv::platform::debugOut("krvselect: the player chose \"%s\"", game.key.c_str());
  std::optional<int> code = runGame(game, root, &gStop);
  if (!code) return 1;
  krv::platform::debugOut("krvselect: \"%s\" ended with code %d", game.key.c_str(), *code);
  return 0;
}
