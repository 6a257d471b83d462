// Writes small Windows BMP files for the tests: 24-bit, bottom-up rows padded to
// four bytes, as paint programs save them.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/display/draw_types.h"

namespace krv::console::testing {

// Appends the low byte first, as BMP fields are stored: 0x1234 becomes 34 12. put32 keeps that
// order by sending its low half first.
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

inline std::vector<uint8_t> bmp24(int w, int h, const std::function<Rgb(int x, int y)>& color) {
  // Rounds the row up to a multiple of four bytes: for w = 30, 90 bytes become (90 + 3) & ~3 = 92,
  // so two zero bytes follow the pixels.
  int rowBytes = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  put32(b, uint32_t(54 + rowBytes * h));
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, uint32_t(w));
  // A positive height tells readers that the bottom row comes first, so the loop below must run
  // from h - 1 down to 0.
  put32(b, uint32_t(h));
  put16(b, 1);
  put16(b, 24);
  put32(b, 0);
  put32(b, uint32_t(rowBytes * h));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  for (int y = h - 1; y >= 0; --y) {
    int start = int(b.size());
    for (int x = 0; x < w; ++x) {
      Rgb c = color(x, y);
      b.push_back(c.b);
      b.push_back(c.g);
      b.push_back(c.r);
    }
    while (int(b.size()) - start < rowBytes) b.push_back(0);
  }
  return b;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace krv::console::testing
