#include "console/display/full_display.h"

#include <SDL.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "console/display/kms_presenter.h"
#include "console/display/wayland_presenter.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {

enum class Presenting { kSdlRenderer, kWayland, kKms };

// The one place that decides how frames reach the screen without GL. SDL's software
// renderer needs a window surface, which SDL 2 has on X11 only; on Wayland and KMS/DRM
// every SDL window is a GL one (Mesa and LLVM, about 100 MiB). There the frame goes to
// a presenter of our own, and SDL makes no window: a Wayland session (SDL's choice of
// driver as SDL makes it: asked for by SDL_VIDEODRIVER, or a Wayland display without
// an X one) before SDL's video starts, SDL's KMS/DRM driver after. X11 and any other
// driver: SDL's renderer, as before. KRV_PRESENT_THROUGH_SDL=1 keeps SDL's renderer
// everywhere (its GL one on Wayland and KMS/DRM), for a comparison.
Presenting choosePresenting(const char* sdlDriver) {
  auto set = [](const char* name) {
    const char* v = SDL_getenv(name);
    return v && *v;
  };
  if (const char* sdl = SDL_getenv("KRV_PRESENT_THROUGH_SDL"); sdl && std::strcmp(sdl, "1") == 0)
    return Presenting::kSdlRenderer;
  if (!sdlDriver) {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return SDL_strcasecmp(asked, "wayland") == 0 ? Presenting::kWayland : Presenting::kSdlRenderer;
    return set("WAYLAND_DISPLAY") && !set("DISPLAY") ? Presenting::kWayland : Presenting::kSdlRenderer;
  }
  return std::strcmp(sdlDriver, "kmsdrm") == 0 ? Presenting::kKms : Presenting::kSdlRenderer;
}

// The keys of a Wayland window of our own, by Linux key code, as SDL names them.
struct KeyName {
  uint32_t linuxKey;
  SDL_Keycode sdl;
};
constexpr KeyName kKeyNames[] = {
    {KEY_UP, SDLK_UP},       {KEY_DOWN, SDLK_DOWN}, {KEY_LEFT, SDLK_LEFT},         {KEY_RIGHT, SDLK_RIGHT},
    {KEY_ENTER, SDLK_RETURN}, {KEY_F1, SDLK_F1},     {KEY_KPENTER, SDLK_KP_ENTER}, {KEY_ESC, SDLK_ESCAPE},
};

// Hands a key to SDL's event queue, where the console reads the keys of SDL's windows.
void pushKey(uint32_t linuxKey, bool pressed) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = SDLK_UNKNOWN;
  for (const KeyName& k : kKeyNames)
    if (k.linuxKey == linuxKey) e.key.keysym.sym = k.sdl;
  SDL_PushEvent(&e);
}

// The compositor asks to close the window: SDL's quit request, as for SDL's windows.
void pushQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

}  // namespace

fullDisplay::fullDisplay(const char* windowClass, const char* title, ScreenMode mode) {
  width_ = 640;
  height_ = 480;
  textColor_ = rgb(192, 192, 192);
  backColor_ = kBlack;
  if (!setUp(windowClass ? windowClass : "", title ? title : "", mode)) {
    platform::debugOut("fullDisplay: %s", setupError_.c_str());
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    presenter_.reset();
    presenterName_.clear();
    back_.reset();
  }
}

fullDisplay::~fullDisplay() {
  context_ = nullptr;
  back_.reset();
  presenter_.reset();  // its buffers go before the window's surface
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);  // a switched mode returns to the desktop's
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (eventsStarted_) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

void fullDisplay::fail(const char* step) { setupError_ = std::string(step) + ": " + SDL_GetError(); }

bool fullDisplay::setUp(const char* windowClass, const char* title, ScreenMode mode) {
  // The window manager's class for our window. SDL's X11 driver reads it from the
  // environment once, when video starts; the display is made before the console starts
  // any other thread, so the environment may still change here.
  if (*windowClass) {
    const char* set = SDL_getenv("SDL_VIDEO_X11_WMCLASS");
    if (!set || std::strcmp(set, windowClass) != 0) SDL_setenv("SDL_VIDEO_X11_WMCLASS", windowClass, 1);
  }
  back_ = std::make_unique<BackBuffer>(width_, height_);
  if (!back_->ok()) {
    setupError_ = "cannot create the back buffer";
    return false;
  }
  if (choosePresenting(nullptr) == Presenting::kWayland) {
    // SDL's event queue only (no video): the window's keys go there.
    eventsStarted_ = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
    presenter_ = std::make_unique<WaylandPresenter>(
        windowClass, title, mode == ScreenMode::kFullScreen, width_, height_,
        eventsStarted_ ? WaylandPresenter::KeyHandler(pushKey) : WaylandPresenter::KeyHandler(),
        eventsStarted_ ? std::function<void()>(pushQuit) : std::function<void()>());
    if (presenter_->ok()) {
      presenterName_ = "wayland-shm";
      presenter_->show(ConstPixelRows{nullptr, width_, height_, 0});  // black, never garbage
      return true;
    }
    platform::debugOut("fullDisplay: %s; trying SDL", presenter_->error().c_str());
    presenter_.reset();
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fail("no display can be opened");
    return false;
  }
  videoStarted_ = true;
  // Without a screen SDL falls back to drivers that draw nowhere; that is no display
  // for the console unless someone asked for it by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
    setupError_ = "no display can be opened (only SDL's \"" + driver + "\" video driver is available)";
    return false;
  }

  if (choosePresenting(driver.c_str()) == Presenting::kKms) {
    // The whole output is ours: no window, the presenter sets the mode.
    presenter_ = std::make_unique<KmsPresenter>(width_, height_);
    if (!presenter_->ok()) {
      setupError_ = "cannot show frames on the DRM output: " + presenter_->error();
      presenter_.reset();
      return false;
    }
    // Black first, never garbage; an output another program holds (a display server on
    // it) shows nothing of ours.
    if (!presenter_->show(ConstPixelRows{nullptr, width_, height_, 0})) {
      setupError_ = "cannot show frames on the DRM output: it is held by another program";
      presenter_.reset();
      return false;
    }
    presenterName_ = "kms-dumb";
    modeChanged_ = presenter_->modeChanged();
    return true;
  }

  SDL_DisplayMode current{};
  if (SDL_GetDesktopDisplayMode(0, &current) != 0) {
    fail("cannot read the display mode");
    return false;
  }
  window_ = SDL_CreateWindow(title, 0, 0, width_, height_, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  if (!window_) {
    fail("cannot create the window");
    return false;
  }
  if (mode == ScreenMode::kFullScreen && !takeScreen(current.w, current.h, current.format, driver)) return false;
  if (!makeRenderer(driver)) return false;
  // Paint once so the window never shows garbage.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

bool fullDisplay::makeRenderer(const std::string& driver) {
  // The frames are drawn with Cairo in memory: SDL's software renderer shows them in the
  // window's own surface (X11 shared memory), without a GL context, so no GL stack is
  // loaded. A driver without such a surface takes an accelerated renderer instead.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  presenterName_ = "sdl-software";
  if (!renderer_) {
    platform::debugOut("fullDisplay: no software renderer on \"%s\" (%s); using an accelerated one", driver.c_str(),
                       SDL_GetError());
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    presenterName_ = "sdl-accelerated";
  }
  if (!renderer_) {
    presenterName_.clear();
    fail("cannot create the renderer");
    return false;
  }
  SDL_RendererInfo info{};
  vsync_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
  SDL_RenderSetLogicalSize(renderer_, width_, height_);
  if (!makeTexture()) {
    fail("cannot create the screen texture");
    return false;
  }
  return true;
}

bool fullDisplay::takeScreen(int desktopWidth, int desktopHeight, uint32_t desktopFormat, const std::string& driver) {
  const SDL_DisplayMode desktop{desktopFormat, desktopWidth, desktopHeight, 0, nullptr};
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  // A desktop already at 640 x 480 with 16 or 32 bits is used as it is; anything else
  // asks for 640 x 480 at 16 bits, when the display has such a mode.
  bool exclusive = true;
  if (desktop.w != width_ || desktop.h != height_ || SDL_BITSPERPIXEL(desktop.format) < 16) {
    SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB565, width_, height_, 0, nullptr};
    SDL_DisplayMode closest{};
    exclusive = SDL_GetClosestDisplayMode(display, &wanted, &closest) && closest.w == width_ && closest.h == height_;
    if (exclusive) SDL_SetWindowDisplayMode(window_, &wanted);
  }
  if (exclusive && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) {
    fail("cannot take the screen");
    return false;
  }
  SDL_DisplayMode now{};
  if (SDL_GetCurrentDisplayMode(display, &now) != 0) now = desktop;
  modeChanged_ = now.w != desktop.w || now.h != desktop.h || now.format != desktop.format;
  if (now.w == width_ && now.h == height_) return true;
  // The screen stays larger: no 640 x 480 mode, or a display server that keeps its own.
  // On X11 the window itself is made as large as the screen (without a window manager
  // nobody else would), and asked to be the desktop's full-screen window for a window
  // manager that is there; the frame is scaled up to fill it. (Other drivers' full-
  // screen windows cover the screen by themselves.)
  if (driver != "x11") {
    if (!exclusive && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
      fail("cannot take the screen");
      return false;
    }
    return true;
  }
  if (exclusive) SDL_SetWindowFullscreen(window_, 0);
  SDL_Rect bounds{0, 0, now.w, now.h};
  SDL_GetDisplayBounds(display, &bounds);
  SDL_SetWindowPosition(window_, bounds.x, bounds.y);
  SDL_SetWindowSize(window_, bounds.w, bounds.h);
  if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    fail("cannot take the screen");
    return false;
  }
  platform::debugOut("fullDisplay: the screen stays %d x %d; the frame is scaled to fill it", bounds.w, bounds.h);
  return true;
}

bool fullDisplay::makeTexture() {
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width_, height_);
  return texture_ != nullptr;
}

void fullDisplay::restoreSurfaces() {
  SDL_FlushEvent(SDL_RENDER_TARGETS_RESET);
  SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
  if (!makeTexture()) platform::debugOut("fullDisplay: cannot restore the screen texture: %s", SDL_GetError());
}

void fullDisplay::present() {
  if (presenter_ && back_ && back_->ok()) {
    presenter_->show(ConstPixelRows{reinterpret_cast<const uint32_t*>(back_->data()), back_->width(), back_->height(),
                                    back_->stride()});
    return;
  }
  if (!renderer_ || !back_ || !back_->ok()) return;
  // Another program took the screen: restore and show the next frame instead.
  if (!texture_ || SDL_HasEvent(SDL_RENDER_TARGETS_RESET) || SDL_HasEvent(SDL_RENDER_DEVICE_RESET)) {
    restoreSurfaces();
    return;
  }
  if (SDL_UpdateTexture(texture_, nullptr, back_->data(), back_->stride()) != 0) {
    restoreSurfaces();
    return;
  }
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  if (!vsync_) {
    // A renderer without vertical sync would let the frame loop spin: keep 60 Hz.
    auto due = lastPresent_ + std::chrono::microseconds(16667);
    if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
  }
  SDL_RenderPresent(renderer_);  // waits for the vertical blank
  lastPresent_ = std::chrono::steady_clock::now();
}

void fullDisplay::clear(Rgb color) {
  if (hasSurfaces()) back_->fill(color);
}

bool fullDisplay::beginDraw(DrawContext*& context) {
  if (!hasSurfaces()) return false;
  return beginPassOn(back_->context(), context);
}

int fullDisplay::printText(const std::string& text) { return printInOwnPass(text); }

bool fullDisplay::readFrame(std::vector<uint32_t>& pixels) {
  if (!hasSurfaces()) return false;
  if (presenter_) return presenter_->readFrame(width_, height_, pixels);
  int outW = 0, outH = 0;
  if (SDL_GetRendererOutputSize(renderer_, &outW, &outH) != 0 || outW <= 0 || outH <= 0) return false;
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  // Read the whole output, then sample it back to the 640 x 480 picture it shows
  // (the screen may be larger and the frame scaled up).
  SDL_Rect viewport;
  float sx = 1, sy = 1;
  SDL_RenderGetViewport(renderer_, &viewport);
  SDL_RenderGetScale(renderer_, &sx, &sy);
  SDL_RenderFlush(renderer_);
  SDL_RenderSetLogicalSize(renderer_, 0, 0);
  std::vector<uint32_t> output(size_t(outW) * size_t(outH));
  int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, output.data(), outW * 4);
  SDL_RenderSetLogicalSize(renderer_, width_, height_);
  if (rc != 0) {
    platform::debugOut("fullDisplay: cannot read the frame back: %s", SDL_GetError());
    return false;
  }
  pixels.assign(size_t(width_) * size_t(height_), 0);
  for (int y = 0; y < height_; ++y) {
    int py = std::min(outH - 1, int((viewport.y + y + 0.5f) * sy));
    for (int x = 0; x < width_; ++x) {
      int px = std::min(outW - 1, int((viewport.x + x + 0.5f) * sx));
      pixels[size_t(y) * size_t(width_) + size_t(x)] = output[size_t(py) * size_t(outW) + size_t(px)];
    }
  }
  return true;
}

void fullDisplay::setRecorder(std::vector<DrawCall>* log) {
  if (back_ && back_->ok()) back_->context().setRecorder(log);
}

}  // namespace krv::console
