/*
 * Keeps one frame in memory: drawing goes through a single DrawContext onto the surface, and data,
 * copyFrom and writePng read the same pixels back. fill, copyFrom and writePng do nothing unless
 * ok() holds, which needs both the surface and its context. Raw pixel access flushes Cairo first
 * and, after a write, marks the surface dirty.
 */
#include "console/display/back_buffer.h"

#include <cairo.h>

#include <cstring>

#include "platform/debug_out.h"

namespace krv::console {

BackBuffer::BackBuffer(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
  context_ = std::make_unique<DrawContext>(surface_);
  fill(kBlack);
}

BackBuffer::~BackBuffer() {
  // Members are destroyed after this body, so without the reset the context would outlive the
  // buffer's hold on the surface it draws on.
  context_.reset();
  cairo_surface_destroy(surface_);
}

void BackBuffer::fill(Rgb color) {
  if (ok()) context_->fillRect(Rect{0, 0, width(), height()}, color);
}

const unsigned char* BackBuffer::data() const {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int BackBuffer::stride() const { return cairo_image_surface_get_stride(surface_); }
int BackBuffer::width() const { return cairo_image_surface_get_width(surface_); }
int BackBuffer::height() const { return cairo_image_surface_get_height(surface_); }

void BackBuffer::copyFrom(const BackBuffer& other) {
  if (!ok() || !other.ok() || other.width() != width() || other.height() != height() || other.stride() != stride()) return;
  const unsigned char* src = other.data();
  cairo_surface_flush(surface_);
  // Equal strides let one memcpy take all rows with their padding: 640x480 at 2560 bytes a row is
  // 1,228,800 bytes.
  std::memcpy(cairo_image_surface_get_data(surface_), src, size_t(stride()) * size_t(height()));
  cairo_surface_mark_dirty(surface_);
}

bool BackBuffer::writePng(const std::string& path) const {
  if (!ok()) return false;
  cairo_status_t rc = cairo_surface_write_to_png(surface_, path.c_str());
  if (rc != CAIRO_STATUS_SUCCESS) {
    platform::debugOut("Display: cannot write \"%s\": %s", path.c_str(), cairo_status_to_string(rc));
    return false;
  }
  return true;
}

}  // namespace krv::console
