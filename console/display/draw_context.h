// The drawing context a display hands out between beginDraw and endDraw: text in a
// rectangle, text measuring, colours, lines, rectangles, ellipses, polygons and bitmap
// blits on a Cairo image surface, with Pango for text. The current text colour,
// background colour and mode, font, pen and brush work as a device context's do:
// every call uses what was selected last.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/display/draw_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace krv::console {

class Bitmap;
class Font;

// One drawing call as a test sees it (see DrawContext::setRecorder).
struct DrawCall {
  enum class Kind { kText, kFill, kLine, kRectangle, kEllipse, kPolygon, kBlit };
  Kind kind = Kind::kText;
  std::string text;           // kText: the text drawn
  Rect rect;                  // the rectangle given (kText, kFill, kRectangle, kEllipse, kBlit: destination)
  Rect placed;                // kText: the box the text occupies
  unsigned format = 0;        // kText
  std::vector<Point> points;  // kLine, kPolygon
  Rgb color;                  // text colour, fill colour or pen colour
  Rgb back;                   // kText: background colour; shapes: brush colour
  bool opaque = false;        // kText: background filled; shapes: brush not hollow
  std::string fontFace;       // kText: the face asked for ("" = the default face)
  int fontPixelHeight = 0;    // kText
};

class DrawContext {
 public:
  // Draws on `target`, an image surface it does not own.
  explicit DrawContext(cairo_surface_t* target);
  ~DrawContext();
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;

  // False when Cairo could not make a context for the surface (nothing is drawn).
  bool ok() const { return ok_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Selection state; reset() returns to the defaults of a fresh context (grey text on
  // black, opaque, default font, black 1 px pen, white brush).
  void reset();
  void setTextColor(Rgb color) { textColor_ = color; }
  Rgb textColor() const { return textColor_; }
  void setBackColor(Rgb color) { backColor_ = color; }
  Rgb backColor() const { return backColor_; }
  void setBackgroundMode(BackgroundMode mode) { backgroundMode_ = mode; }
  BackgroundMode backgroundMode() const { return backgroundMode_; }
  void setFont(const Font* font) { font_ = font; }  // null = the default face
  const Font* font() const { return font_; }
  void setPen(const Pen& pen) { pen_ = pen; }
  const Pen& pen() const { return pen_; }
  void setBrush(const Brush& brush) { brush_ = brush; }
  const Brush& brush() const { return brush_; }

  // Draws text placed in rect by format (TextFormat flags) and returns its height in
  // pixels. With kTextCalcRect nothing is drawn.
  int drawText(std::string_view text, const Rect& rect, unsigned format);
  // The text's size laid out as drawText would: left/top of rect kept, right/bottom
  // moved to the text's extent (wrapping to the rect's width with kTextWordBreak).
  Rect measureText(std::string_view text, const Rect& rect, unsigned format);

  void fillRect(const Rect& rect, Rgb color);
  void line(Point from, Point to);                 // with the pen
  void rectangle(const Rect& rect);                // pen outline inside rect, brush fill
  void ellipse(const Rect& bounds);                // likewise
  void polygon(std::span<const Point> corners);    // brush fill, pen outline
  void blit(const Bitmap& bitmap, int x, int y);   // unscaled, top-left at (x, y)
  void blitScaled(const Bitmap& bitmap, const Rect& dest);  // smooth filtering

  // The colour at a pixel of the target (black outside it).
  Rgb pixel(int x, int y) const;

  // While set, every drawing call is appended to `log` (null stops it).
  void setRecorder(std::vector<DrawCall>* log) { recorder_ = log; }

 private:
  struct Layout {
    int originX = 0, originY = 0;
    Rect box;
  };
  Layout layoutText(std::string_view text, const Rect& rect, unsigned format);
  void record(DrawCall call);
  DrawCall shapeCall(DrawCall::Kind kind) const;
  void setSource(Rgb color);
  void strokeAndFill(bool fill);

  cairo_surface_t* target_;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
  PangoFontDescription* defaultFont_ = nullptr;
  bool ok_ = false;
  int width_ = 0, height_ = 0;
  Rgb textColor_;
  Rgb backColor_;
  BackgroundMode backgroundMode_ = BackgroundMode::kOpaque;
  const Font* font_ = nullptr;
  Pen pen_;
  Brush brush_;
  std::vector<DrawCall>* recorder_ = nullptr;
};

}  // namespace krv::console
