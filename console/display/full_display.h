// The console's window: a borderless 640 x 480 SDL2 window, full screen on a cabinet,
// presented with a vertically synchronised flip. Frames are drawn into a Cairo back
// buffer in memory and uploaded to the screen at `present`, never through GL: on X11
// by SDL's software renderer, on Wayland and KMS/DRM by a FramePresenter
// (chooseFramePresenter in full_display.cpp). On KMS/DRM there is no SDL window.
//
// When the set-up fails at any step the display exists without surfaces: beginDraw
// fails (nothing is drawn), present and clear do nothing; setupError() says why.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/display/back_buffer.h"
#include "console/display/display.h"
#include "console/display/frame_presenter.h"

struct SDL_Renderer;
struct SDL_Window;
struct SDL_Texture;

namespace krv::console {

enum class ScreenMode {
  kFullScreen,  // a cabinet: the window takes the screen, switching it to 640 x 480
  kWindowed,    // a development PC: a borderless window at (0, 0)
};

class fullDisplay final : public Display {
 public:
  // windowClass names the window for the window manager; title is its caption.
  fullDisplay(const char* windowClass, const char* title, ScreenMode mode = ScreenMode::kFullScreen);
  ~fullDisplay() override;

  void present() override;
  void clear(Rgb color) override;
  bool beginDraw(DrawContext*& context) override;
  int printText(const std::string& text) override;

  bool hasSurfaces() const { return (texture_ != nullptr || presenter_ != nullptr) && back_ && back_->ok(); }
  // What shows the frames: "sdl-software", "sdl-accelerated", "wayland-shm", "kms-dumb"
  // (empty without surfaces).
  const std::string& presenterName() const { return presenterName_; }
  // The screen mode was switched when the display was created.
  bool modeChanged() const { return modeChanged_; }
  const std::string& setupError() const { return setupError_; }
  // The screen's keys and window events arrive in SDL's event queue: from SDL's window,
  // from SDL's KMS/DRM driver (no window), or from our own Wayland window.
  bool deliversSdlEvents() const { return window_ != nullptr || (presenter_ && (videoStarted_ || eventsStarted_)); }

  // Reads back the picture the window is given (the last presented frame) as
  // 0x00RRGGBB words, row by row. False when there is none or the read fails.
  bool readFrame(std::vector<uint32_t>& pixels);

  // Every drawing call on the back buffer is appended to `log` while set.
  void setRecorder(std::vector<DrawCall>* log);

 private:
  bool setUp(const char* windowClass, const char* title, ScreenMode mode);
  // Makes the window cover the screen, switching the screen to 640 x 480 where it can.
  bool takeScreen(int desktopWidth, int desktopHeight, uint32_t desktopFormat, const std::string& driver);
  bool makeTexture();
  bool makeRenderer(const std::string& driver);
  void restoreSurfaces();
  void fail(const char* step);

  bool videoStarted_ = false;
  bool eventsStarted_ = false;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::unique_ptr<FramePresenter> presenter_;
  std::string presenterName_;
  std::unique_ptr<BackBuffer> back_;
  bool modeChanged_ = false;
  bool vsync_ = false;
  std::chrono::steady_clock::time_point lastPresent_{};
  std::string setupError_;
};

}  // namespace krv::console
