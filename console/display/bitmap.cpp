/*
 * Moves pictures between BMP files, through SDL, and Cairo ARGB32 surfaces. loadBmp converts
 * whatever SDL read to 32-bit ARGB and then premultiplies each pixel into a new Cairo surface;
 * blank paints one from nothing; saveBmp lends the surface's pixels to SDL. The factories return
 * null on failure, after releasing what they had made, so a Bitmap that exists holds a usable
 * surface and destroys it at its end.
 */
#include "console/display/bitmap.h"

#include <SDL.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>

#include "platform/debug_out.h"

namespace krv::console {

Bitmap::~Bitmap() { cairo_surface_destroy(surface_); }

int Bitmap::width() const { return cairo_image_surface_get_width(surface_); }
int Bitmap::height() const { return cairo_image_surface_get_height(surface_); }

std::unique_ptr<Bitmap> Bitmap::blank(int width, int height, bool transparent) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through an error surface, not a null pointer, so the status is what must
  // be tested.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, transparent ? 0 : 1);
  // SOURCE stores the alpha itself. The default operator blends, and painting with alpha 0 would
  // then change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return std::unique_ptr<Bitmap>(new Bitmap(s));
}

bool Bitmap::saveBmp(const std::string& path) const {
  cairo_surface_flush(surface_);
  // The SDL surface borrows Cairo's pixels without copying; freeing it later leaves them alone.
  // Both formats are native-endian words with alpha in the top byte.
  SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(surface_), width(), height(), 32,
                                                         cairo_image_surface_get_stride(surface_), SDL_PIXELFORMAT_ARGB8888);
  if (!view) {
    platform::debugOut("Bitmap: cannot write \"%s\": %s", path.c_str(), SDL_GetError());
    return false;
  }
  bool ok = SDL_SaveBMP(view, path.c_str()) == 0;
  if (!ok) platform::debugOut("Bitmap: cannot write \"%s\": %s", path.c_str(), SDL_GetError());
  SDL_FreeSurface(view);
  return ok;
}

std::unique_ptr<Bitmap> Bitmap::loadBmp(const std::string& path) {
  // Opening the file first gives a missing file its own log message, apart from a malformed one.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    platform::debugOut("Bitmap: cannot open \"%s\"", path.c_str());
    return nullptr;
  }
  // SDL's reader checks the headers and sizes against the file; it needs no video.
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (!loaded) {
    platform::debugOut("Bitmap: cannot load \"%s\": %s", path.c_str(), SDL_GetError());
    return nullptr;
  }
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) {
    platform::debugOut("Bitmap: cannot convert \"%s\": %s", path.c_str(), SDL_GetError());
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, argb->w, argb->h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    platform::debugOut("Bitmap: no image of %dx%d for \"%s\"", argb->w, argb->h, path.c_str());
    cairo_surface_destroy(s);
    SDL_FreeSurface(argb);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int dstStride = cairo_image_surface_get_stride(s);
  // SDL requires the lock before pixels are touched on surfaces that need it.
  SDL_LockSurface(argb);
  // Rows are addressed one by one because SDL's pitch and Cairo's stride may differ.
  for (int y = 0; y < argb->h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(argb->pixels) + y * argb->pitch);
    auto* out = reinterpret_cast<uint32_t*>(dst + y * dstStride);
    for (int x = 0; x < argb->w; ++x) {
      uint32_t p = src[x];
      // Example: 0x80FF4000 has alpha 128, so red 255 becomes 128, green 64 becomes 32 (8192 /
      // 255, rounded down) and the word stored is 0x80802000.
      uint32_t a = p >> 24;
      if (a == 255) {
        out[x] = p;
      } else {  // Cairo wants premultiplied colour
        uint32_t r = ((p >> 16) & 0xff) * a / 255, g = ((p >> 8) & 0xff) * a / 255, b = (p & 0xff) * a / 255;
        out[x] = a << 24 | r << 16 | g << 8 | b;
      }
    }
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  cairo_surface_mark_dirty(s);
  return std::unique_ptr<Bitmap>(new Bitmap(s));
}

}  // namespace krv::console
