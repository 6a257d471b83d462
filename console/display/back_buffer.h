// The memory a display draws a frame into: a Cairo image surface (32-bit, no alpha)
// and the one drawing context that draws on it.
#pragma once

#include <memory>
#include <string>

#include "console/display/draw_context.h"

typedef struct _cairo_surface cairo_surface_t;

namespace krv::console {

class BackBuffer {
 public:
  BackBuffer(int width, int height);
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  bool ok() const { return context_ && context_->ok(); }
  DrawContext& context() { return *context_; }
  // The colour at a pixel (black outside the buffer or without one).
  Rgb pixel(int x, int y) const { return ok() ? context_->pixel(x, y) : kBlack; }
  cairo_surface_t* surface() const { return surface_; }
  void fill(Rgb color);
  // Pixel rows for upload: 0x00RRGGBB words, `stride()` bytes apart.
  const unsigned char* data() const;
  int stride() const;
  int width() const;
  int height() const;
  // Copies another buffer of the same size.
  void copyFrom(const BackBuffer& other);
  // Returns false (and logs why) when the file cannot be written.
  bool writePng(const std::string& path) const;

 private:
  cairo_surface_t* surface_;
  std::unique_ptr<DrawContext> context_;
};

}  // namespace krv::console
