// Plain values of the console's drawing API: colours, rectangles, points, text
// placement flags, pens and brushes. Coordinates are whole pixels; a rectangle covers
// x from left up to (not including) right, and y likewise.
#pragma once

#include <cstdint>

namespace krv::console {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
constexpr Rgb rgb(uint8_t r, uint8_t g, uint8_t b) { return Rgb{r, g, b}; }

inline constexpr Rgb kBlack = rgb(0, 0, 0);
inline constexpr Rgb kWhite = rgb(255, 255, 255);
inline constexpr Rgb kDarkGrey = rgb(64, 64, 64);

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How text is placed in its rectangle (combine with |).
enum TextFormat : unsigned {
  kTextLeft = 0x0,
  kTextCenter = 0x1,
  kTextRight = 0x2,
  kTextTop = 0x0,
  kTextVCenter = 0x4,     // single line only
  kTextBottom = 0x8,      // single line only
  kTextWordBreak = 0x10,  // wrap at word ends to the rectangle's width
  kTextSingleLine = 0x20, // one line; line breaks count as blanks
  kTextNoClip = 0x100,    // draw past the rectangle's edges
  kTextCalcRect = 0x400,  // measure only: the rectangle receives the text's size
};

// How the space behind text is treated.
enum class BackgroundMode { kOpaque, kTransparent };

struct Pen {
  Rgb color = kBlack;
  int width = 1;    // 0 = no outline
};

struct Brush {
  Rgb color = kWhite;
  bool hollow = false;  // true = shapes are not filled
};

}  // namespace krv::console
