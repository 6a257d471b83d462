/*
 * Runs the console's window through SDL. Construction makes the display and claims the termination
 * signals; after that, callers take translated input by calling nextEvent until it returns false,
 * and can sleep in waitForEvent between rounds. A signal, the window's close button and SDL_QUIT
 * come out as the same kQuit event. A display without an SDL window is accepted, so the window
 * pointer is checked before it is used.
 */
#include "console/shell/sdl_console_window.h"

#include <SDL.h>

#include "platform/debug_out.h"

namespace krv::console {

namespace {

consoleKey keyOf(SDL_Keycode code) {
  switch (code) {
    case SDLK_DOWN: return consoleKey::kDown;
    case SDLK_UP: return consoleKey::kUp;
    case SDLK_RIGHT: return consoleKey::kRight;
    case SDLK_LEFT: return consoleKey::kLeft;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return consoleKey::kEnter;
    case SDLK_F1: return consoleKey::kF1;
    case SDLK_ESCAPE: return consoleKey::kEscape;
    default: return consoleKey::kOther;
  }
}

Uint32 formatForDepth(int depth) { return depth == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888; }

}  // namespace

sdlConsoleWindow::sdlConsoleWindow(const windowMode& mode) {
  // SIGTERM and SIGINT are the shell's own quit request (watchTerminationRequest), not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  display_ = std::make_unique<fullDisplay>(kWindowClass, kWindowTitle,
                                           mode.fullScreen ? ScreenMode::kFullScreen : ScreenMode::kWindowed);
  // Stands before the early return so that a signal can still become kQuit when no window was
  // made.
  watchTerminationRequest();
  if (!display_->window()) return;
  if (mode.fullScreen && mode.wantedDepth > 0) applyScreenMode(mode.wantedDepth);
  SDL_ShowCursor(SDL_DISABLE);
}

sdlConsoleWindow::~sdlConsoleWindow() {
  // Must come before the reset, while the display and its window still exist.
  if (display_ && display_->window()) SDL_ShowCursor(SDL_ENABLE);
  display_.reset();
}

void sdlConsoleWindow::applyScreenMode(int depth) {
  SDL_Window* window = display_->window();
  SDL_DisplayMode current{};
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &current) != 0) return;  // cannot be read
  const bool rateOk = current.refresh_rate == 0 || current.refresh_rate == 60;
  if (current.w == 640 && current.h == 480 && int(SDL_BITSPERPIXEL(current.format)) == depth && rateOk) return;
  // A display at 75 Hz fails rateOk, so rate 0 is asked for and SDL picks one; 60, or an
  // unreported 0, is passed on unchanged.
  SDL_DisplayMode wanted{formatForDepth(depth), 640, 480, rateOk ? current.refresh_rate : 0, nullptr};
  if (SDL_SetWindowDisplayMode(window, &wanted) != 0) {
    platform::debugOut("opconsole: the screen cannot be set to 640 x 480 at %d bits (%s); keeping its mode", depth,
                       SDL_GetError());
    return;
  }
  SDL_DisplayMode now{};
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &now) == 0 &&
      (now.w != 640 || now.h != 480 || int(SDL_BITSPERPIXEL(now.format)) != depth))
    platform::debugOut("opconsole: the screen runs at %d x %d, %d bits instead of 640 x 480, %d bits", now.w, now.h,
                       int(SDL_BITSPERPIXEL(now.format)), depth);
}

bool sdlConsoleWindow::visible() const {
  SDL_Window* window = display_->window();
  if (!window) return true;  // nothing shows, but the console still runs on its buttons
  return !(SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
}

bool sdlConsoleWindow::nextEvent(windowEvent& event) {
  // Looked at before the queue, so a signal overtakes waiting keys. The flag is not cleared: after
  // a signal each call answers kQuit again, so a loop that drains events has to stop at kQuit.
  if (terminationRequested()) {
    event = windowEvent{windowEvent::Kind::kQuit};
    return true;
  }
  if (!display_->deliversSdlEvents()) return false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        event = windowEvent{windowEvent::Kind::kQuit};
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          event = windowEvent{windowEvent::Kind::kQuit};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
            e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_HIDDEN ||
            e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          event = windowEvent{windowEvent::Kind::kVisibility};
          // Taken from the window's flags, not from the event: losing focus on a shown window
          // gives true, being minimised gives false.
          event.visible = visible();
          return true;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        event = windowEvent{e.type == SDL_KEYDOWN ? windowEvent::Kind::kKeyDown : windowEvent::Kind::kKeyUp};
        event.key = keyOf(e.key.keysym.sym);
        event.repeat = e.key.repeat != 0;
        return true;
      default:
        break;
    }
  }
  return false;
}

// The null event leaves whatever arrived in the queue for nextEvent. Without SDL events the delay
// runs its full length, so a signal may be noticed up to timeoutMs late.
void sdlConsoleWindow::waitForEvent(uint32_t timeoutMs) {
  if (display_->deliversSdlEvents())
    SDL_WaitEventTimeout(nullptr, int(timeoutMs));
  else
    SDL_Delay(timeoutMs);
}

}  // namespace krv::console
