// What the X server shows: the root window taken with xwd (package x11-apps) and read
// from its XWD file, so a window test sees the screen a person sees rather than the
// picture the program believes it drew.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/display/draw_types.h"

namespace krv::console::testing {

struct ScreenCapture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row
  std::string error;        // why there is no picture

  bool ok() const { return error.empty() && width > 0; }
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return Rgb{};
    return pixels[size_t(y) * size_t(width) + size_t(x)];
  }
};

inline uint32_t xwdWord(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline int lowestBit(uint32_t mask) {
  int n = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// Reads a 24- or 32-bit-per-pixel true-colour XWD file (what xwd writes for Xvfb's
// 24-bit screens).
inline ScreenCapture readXwd(const std::string& path) {
  ScreenCapture c;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 100) {
    c.error = "no XWD file at " + path;
    return c;
  }
  // The header: 25 big-endian 32-bit fields.
  const uint32_t headerSize = xwdWord(b, 0), format = xwdWord(b, 8), w = xwdWord(b, 16), h = xwdWord(b, 20),
                 byteOrder = xwdWord(b, 28), bitsPerPixel = xwdWord(b, 44), bytesPerLine = xwdWord(b, 48),
                 redMask = xwdWord(b, 56), greenMask = xwdWord(b, 60), blueMask = xwdWord(b, 64),
                 colors = xwdWord(b, 76);
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || w == 0 || h == 0 || w > 8192 || h > 8192) {
    c.error = "unexpected XWD layout";
    return c;
  }
  const size_t data = size_t(headerSize) + size_t(colors) * 12;
  if (b.size() < data + size_t(bytesPerLine) * h) {
    c.error = "short XWD file";
    return c;
  }
  c.width = int(w);
  c.height = int(h);
  c.pixels.resize(size_t(w) * h);
  const size_t bytes = bitsPerPixel / 8;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &b[data + size_t(y) * bytesPerLine + size_t(x) * bytes];
      uint32_t v = 0;
      for (size_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
      c.pixels[size_t(y) * w + x] = rgb(uint8_t((v & redMask) >> lowestBit(redMask)),
                                        uint8_t((v & greenMask) >> lowestBit(greenMask)),
                                        uint8_t((v & blueMask) >> lowestBit(blueMask)));
    }
  return c;
}

// What a Wayland compositor's output shows, taken with weston-screenshooter (weston's
// screenshot interface, open under run_with_weston.sh) into `folder`.
inline ScreenCapture captureWaylandScreen(const std::string& folder) {
  ScreenCapture c;
  if (std::system("command -v weston-screenshooter >/dev/null 2>&1") != 0) {
    c.error = "weston-screenshooter is not installed (package weston)";
    return c;
  }
  const std::string dir = folder + "/wayland-shots";
  const std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cd '" + dir +
                          "' && weston-screenshooter >/dev/null 2>&1 && ls wayland-screenshot-*.png";
  std::string name;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[256];
    if (fgets(line, sizeof line, p)) name = line;
    pclose(p);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  if (name.empty()) {
    c.error = "weston-screenshooter took no picture";
    return c;
  }
  cairo_surface_t* png = cairo_image_surface_create_from_png((dir + "/" + name).c_str());
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    c.error = "cannot read " + name;
    return c;
  }
  c.width = cairo_image_surface_get_width(png);
  c.height = cairo_image_surface_get_height(png);
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  c.pixels.resize(size_t(c.width) * size_t(c.height));
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      uint32_t v;
      std::memcpy(&v, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
      c.pixels[size_t(y) * size_t(c.width) + size_t(x)] = rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    }
  cairo_surface_destroy(png);
  return c;
}

inline bool onWayland() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland && !(x11 && *x11);
}

// Takes the root window of the display in DISPLAY into `file` (on Wayland: the
// compositor's output, in a folder beside `file`).
inline ScreenCapture captureScreen(const std::string& file) {
  if (onWayland()) return captureWaylandScreen(file.substr(0, file.find_last_of('/')));
  ScreenCapture c;
  if (std::system("command -v xwd >/dev/null 2>&1") != 0) {
    c.error = "xwd is not installed (package x11-apps)";
    return c;
  }
  const std::string cmd = "xwd -root -silent -out '" + file + "'";
  if (std::system(cmd.c_str()) != 0) {
    c.error = "xwd failed";
    return c;
  }
  return readXwd(file);
}

}  // namespace krv::console::testing
