// A picture the console blits onto its screen (the controller bitmap). Loaded from a
// Windows BMP file; held as a Cairo image surface.
#pragma once

#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace krv::console {

class Bitmap {
 public:
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Reads a BMP file; null when it is missing or not a readable BMP (the reason is
  // logged to the debug output).
  static std::unique_ptr<Bitmap> loadBmp(const std::string& path);
  // A blank picture, black or (transparent) clear; null when the size cannot be made.
  static std::unique_ptr<Bitmap> blank(int width, int height, bool transparent = false);

  // Writes the picture as a 32-bit BMP file; false (logged) when it cannot.
  bool saveBmp(const std::string& path) const;

  int width() const;
  int height() const;
  cairo_surface_t* surface() const { return surface_; }

 private:
  explicit Bitmap(cairo_surface_t* surface) : surface_(surface) {}
  cairo_surface_t* surface_;
};

}  // namespace krv::console
