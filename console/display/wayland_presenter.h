// Frames in a Wayland window of our own, through shared-memory buffers (wl_shm),
// without EGL: a connection to the compositor, an xdg-shell toplevel (full screen on a
// cabinet) and two buffers. A frame goes into a buffer the compositor has released,
// waiting for a release when both are held; a new frame waits for the compositor's
// frame callback of the last one (its vertical sync), at most 50 ms.
//
// SDL's Wayland window is not used: SDL 2 makes every Wayland window a GL one. The
// keys pressed in the window are handed to `onKey` (Linux key codes, as in
// <linux/input-event-codes.h>), and the compositor's request to close the window to
// `onClose`, while frames are shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/display/frame_presenter.h"

namespace krv::console {

class WaylandPresenter final : public FramePresenter {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY. appId is the window's class for the
  // compositor, title its caption.
  using KeyHandler = std::function<void(uint32_t linuxKey, bool pressed)>;
  WaylandPresenter(const std::string& appId, const std::string& title, bool fullScreen, int frameWidth,
                   int frameHeight, KeyHandler onKey = {}, std::function<void()> onClose = {});
  ~WaylandPresenter() override;

  bool ok() const override;
  bool show(const ConstPixelRows& frame) override;
  bool readFrame(int frameWidth, int frameHeight, std::vector<uint32_t>& pixels) const override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace krv::console
