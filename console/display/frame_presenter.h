// Shows the frames a display draws in memory on a screen that SDL's software renderer
// cannot reach without a GL stack: a Wayland surface (wl_shm buffers) or a KMS/DRM
// output (dumb buffers). fullDisplay picks one in choosePresenting (full_display.cpp).
//
// A presenter is ready once made (ok()); show() copies the frame into a free buffer,
// fitted to the screen by fitFrame, and hands it over, paced by the screen's refresh.
// It never throws; a failure is logged and the frame is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/display/frame_fit.h"

namespace krv::console {

class FramePresenter {
 public:
  FramePresenter() = default;
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;
  virtual ~FramePresenter() = default;

  virtual bool ok() const = 0;
  // Shows the frame; false when it could not be shown.
  virtual bool show(const ConstPixelRows& frame) = 0;
  // The last shown frame read back from the buffer the screen was given, as
  // frameOnScreen reads it. False when nothing was shown yet.
  virtual bool readFrame(int frameWidth, int frameHeight, std::vector<uint32_t>& pixels) const = 0;
  // The screen mode was switched when the presenter was made.
  virtual bool modeChanged() const { return false; }
  // Why ok() is false.
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

}  // namespace krv::console
