/*
 * Opens an SDL window, copies finished frames to it and turns SDL events into calls on a
 * PanelInput. handleEvents reads the queue until it is empty or the window is closed, passing key
 * events to key, and motion and left-button events to mouse. Both can move the stick, so they
 * share arrows_ and draggingStick_: a drag wins, and updateStickFromKeys hands the stick back to
 * the arrows when it ends. Construction can fail part way, so callers look at ok() and
 * setupError().
 */
#include "tools/krvpanel/panel_window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "console/display/back_buffer.h"
#include "input/drivers/virtual/panel_block.h"

namespace krv::panel {
namespace {

using namespace input::virtualpanel;

bool inside(const console::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A position across [from, to) as an axis offset, -127 at `from` .. +128 at the far end.
int offsetAt(int position, int from, int to) {
  // Dividing by the width less one lets the last position, to - 1, reach a share of 1. From 100 to
  // 201, position 150 gives 50 / 100 = 0.5, lround(127.5) = 128 and so an offset of 1. The clamp
  // holds a drag outside the area at the end value.
  const double share = std::clamp(double(position - from) / std::max(1, to - from - 1), 0.0, 1.0);
  return int(std::lround(share * (kAxisMax - kAxisMin))) + (kAxisMin - kAxisCentre);
}

}  // namespace

// Each stage needs the one before it, so a failure returns at once with the later pointers still
// null. The texture is made last, which is why ok() can test it alone.
PanelWindow::PanelWindow(int x, int y) {
  SDL_SetHint(SDL_HINT_APP_NAME, "krvpanel");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    setupError_ = std::string("no display can be opened: ") + SDL_GetError();
    return;
  }
  videoStarted_ = true;
  window_ = SDL_CreateWindow("Korvane cabinet panel", x, y, kPanelWidth, kPanelHeight, SDL_WINDOW_SHOWN);
  if (!window_) {
    setupError_ = std::string("cannot create the window: ") + SDL_GetError();
    return;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    setupError_ = std::string("cannot create the renderer: ") + SDL_GetError();
    return;
  }
  // SDL also converts mouse event positions to this logical size, so mouse can compare them with
  // the panel's areas directly.
  SDL_RenderSetLogicalSize(renderer_, kPanelWidth, kPanelHeight);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kPanelWidth, kPanelHeight);
  if (!texture_) setupError_ = std::string("cannot create the texture: ") + SDL_GetError();
}

PanelWindow::~PanelWindow() {
  // Reverse order of creation, since destroying a renderer also frees the textures made from it.
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PanelWindow::handleEvents(PanelInput& input) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: return false;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return false;
        // Keys let go while another window had the focus must not stay pressed.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          for (const PanelControl& c : panelControls()) input.release(c);
          std::fill(std::begin(arrows_), std::end(arrows_), false);
          updateStickFromKeys(input);
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: key(input, e.key.keysym.sym, e.type == SDL_KEYDOWN, e.key.repeat != 0); break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) mouse(input, e.button.x, e.button.y, true, false);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) mouse(input, e.button.x, e.button.y, false, true);
        break;
      case SDL_MOUSEMOTION: mouse(input, e.motion.x, e.motion.y, false, false); break;
      default: break;
    }
  }
  return true;
}

void PanelWindow::key(PanelInput& input, int keyCode, bool down, bool repeat) {
  int axis = 0;
  if (const int direction = stickKeyDirection(keyCode, axis)) {
    // Negative directions take the even slots: axis 1 with direction 1 gives 1 * 2 + 1 = 3, down.
    arrows_[axis * 2 + (direction > 0 ? 1 : 0)] = down;
    updateStickFromKeys(input);
    return;
  }
  if (const int step = throttleKeyStep(keyCode)) {
    // Repeats count here, unlike for the controls below, so holding the key keeps moving the
    // throttle.
    if (down) input.setAxis(2, input.axis(2) + step);
    return;
  }
  const PanelControl* c = controlForKey(keyCode);
  if (!c || repeat) return;  // a held key is one press
  if (down)
    input.press(*c);
  else
    input.release(*c);
}

void PanelWindow::updateStickFromKeys(PanelInput& input) {
  if (draggingStick_) return;
  // With opposite arrows held, right beats left and down beats up.
  input.setAxis(0, arrows_[1] ? kAxisMax - kAxisCentre : arrows_[0] ? kAxisMin - kAxisCentre : 0);
  input.setAxis(1, arrows_[3] ? kAxisMax - kAxisCentre : arrows_[2] ? kAxisMin - kAxisCentre : 0);
}

void PanelWindow::mouse(PanelInput& input, int x, int y, bool down, bool up) {
  if (down) {
    if (inside(kStickArea, x, y)) {
      draggingStick_ = true;
    } else if (inside(kThrottleArea, x, y)) {
      draggingThrottle_ = true;
    } else if (const PanelControl* c = controlAt(x, y)) {
      mouseControl_ = c;
      input.press(*c);
    }
  }
  if (draggingStick_) {
    input.setAxis(0, offsetAt(x, kStickArea.left, kStickArea.right));
    input.setAxis(1, offsetAt(y, kStickArea.top, kStickArea.bottom));
  }
  // Screen y grows downwards but the throttle grows upwards, so y is mirrored within the area:
  // from 100 to 201, y = 100 becomes 200 and gives the largest offset.
  if (draggingThrottle_) input.setAxis(2, offsetAt(kThrottleArea.bottom - 1 - y + kThrottleArea.top, kThrottleArea.top, kThrottleArea.bottom));
  if (up) {
    if (mouseControl_) input.release(*mouseControl_);
    mouseControl_ = nullptr;
    // The stick springs back to the centre; the throttle stays where it was put.
    if (draggingStick_) {
      // Cleared before the call, because updateStickFromKeys does nothing during a drag. An arrow
      // still held then takes the stick instead of the centre.
      draggingStick_ = false;
      updateStickFromKeys(input);
    }
    draggingThrottle_ = false;
  }
}

void PanelWindow::present(const console::BackBuffer& frame) {
  if (!ok()) return;
  SDL_UpdateTexture(texture_, nullptr, frame.data(), frame.stride());
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

}  // namespace krv::panel
