/*
 * Turns drawing calls into Cairo paths and Pango layouts on an image surface, using the colours,
 * font, pen and brush selected at that moment. Text goes through layoutText, which both measuring
 * and drawing use, so their sizes agree. Outlined shapes build a path and hand it to
 * strokeAndFill, which paints it and leaves no path behind. When a recorder is set, calls are
 * logged before they are painted. Nothing is drawn or logged until the constructor has set ok_.
 */
#include "console/display/draw_context.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "console/display/bitmap.h"
#include "console/display/font.h"

namespace krv::console {
namespace {

// The face of a context without a selected font, like a device context's system font.
constexpr const char* kDefaultFamilies = "DejaVu Sans";
constexpr int kDefaultPixelHeight = 13;

double channel(uint8_t v) { return v / 255.0; }

// A pen of odd width strokes pixel centres; even widths stroke pixel edges.
double penOffset(int width) { return width % 2 ? 0.5 : 0.0; }

}  // namespace

// ok_ is set only at the end, so an early return leaves an object whose drawing calls do nothing;
// the destructor frees just the parts that were made.
DrawContext::DrawContext(cairo_surface_t* target) : target_(target) {
  if (!target_ || cairo_surface_status(target_) != CAIRO_STATUS_SUCCESS) return;
  cr_ = cairo_create(target_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) return;
  width_ = cairo_image_surface_get_width(target_);
  height_ = cairo_image_surface_get_height(target_);
  layout_ = pango_cairo_create_layout(cr_);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // Rounds font metrics to whole pixels, in keeping with the integer boxes used for placement.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
  cairo_font_options_destroy(options);
  // Pango does not notice changes made to a layout's context, so it has to be told to drop what it
  // computed with the old options.
  pango_layout_context_changed(layout_);
  defaultFont_ = pango_font_description_new();
  pango_font_description_set_family(defaultFont_, kDefaultFamilies);
  pango_font_description_set_weight(defaultFont_, PANGO_WEIGHT_BOLD);
  // An absolute size is in device units, not points, so screen resolution plays no part: 13 pixels
  // is 13 * PANGO_SCALE.
  pango_font_description_set_absolute_size(defaultFont_, kDefaultPixelHeight * PANGO_SCALE);
  ok_ = true;
  reset();
}

DrawContext::~DrawContext() {
  if (defaultFont_) pango_font_description_free(defaultFont_);
  if (layout_) g_object_unref(layout_);
  if (cr_) cairo_destroy(cr_);
}

// The recorder is left as it is, so a log set before a pass is opened keeps running when the
// display resets the context.
void DrawContext::reset() {
  textColor_ = rgb(192, 192, 192);
  backColor_ = kBlack;
  backgroundMode_ = BackgroundMode::kOpaque;
  font_ = nullptr;
  pen_ = Pen{};
  brush_ = Brush{};
}

void DrawContext::record(DrawCall call) {
  if (recorder_) recorder_->push_back(std::move(call));
}

// Takes a snapshot of the pen and brush for the log; callers add the geometry, and fillRect
// replaces the colours with its own.
DrawCall DrawContext::shapeCall(DrawCall::Kind kind) const {
  DrawCall c;
  c.kind = kind;
  c.color = pen_.color;
  c.back = brush_.color;
  c.opaque = !brush_.hollow;
  return c;
}

void DrawContext::setSource(Rgb c) { cairo_set_source_rgb(cr_, channel(c.r), channel(c.g), channel(c.b)); }

// Configures the one shared layout_ and works out where it goes. The result holds only until the
// next call, so drawText shows the layout before anything else can lay out text.
DrawContext::Layout DrawContext::layoutText(std::string_view text, const Rect& rect, unsigned format) {
  std::string shown(text);
  // Each break character becomes its own blank, so "a\r\nb" gets two.
  if (format & kTextSingleLine) std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  pango_layout_set_font_description(layout_, font_ ? font_->description() : defaultFont_);
  bool wrap = (format & kTextWordBreak) && !(format & kTextSingleLine);
  // A width of -1 turns wrapping off. The minimum of 1 pixel keeps an empty or reversed rectangle
  // from passing a negative width, which would mean the same.
  pango_layout_set_width(layout_, wrap ? std::max(1, rect.width()) * PANGO_SCALE : -1);
  // Breaks between words where possible, and inside a word that is too long for the line by
  // itself.
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  PangoAlignment align = (format & kTextRight) ? PANGO_ALIGN_RIGHT : (format & kTextCenter) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout_, align);
  // Pango refuses text that is not UTF-8; show what it is rather than nothing.
  if (!g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(shown.data(), static_cast<gssize>(shown.size()));
    shown = fixed;
    g_free(fixed);
  }
  pango_layout_set_text(layout_, shown.data(), static_cast<int>(shown.size()));

  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout_, nullptr, &logical);
  int w = logical.width, h = logical.height;
  Layout out;
  int x;
  if (wrap) {
    // The layout is as wide as the rectangle; Pango aligns each line inside it.
    x = rect.left + logical.x;
    // Pango adds the alignment offset itself when it draws; including logical.x here would shift
    // the text twice.
    out.originX = rect.left;
  } else {
    // Example: for a rectangle from 100 to 300 and text 50 wide, right alignment gives x 250 and
    // centring gives 100 + (200 - 50) / 2 = 175.
    if (format & kTextRight) x = rect.right - w;
    else if (format & kTextCenter) x = rect.left + (rect.width() - w) / 2;
    else x = rect.left;
    out.originX = x - logical.x;
  }
  int y = rect.top;
  if (format & kTextSingleLine) {
    if (format & kTextBottom) y = rect.bottom - h;
    else if (format & kTextVCenter) y = rect.top + (rect.height() - h) / 2;
  }
  out.originY = y - logical.y;
  out.box = Rect{x, y, x + w, y + h};
  return out;
}

Rect DrawContext::measureText(std::string_view text, const Rect& rect, unsigned format) {
  if (!ok_) return Rect{rect.left, rect.top, rect.left, rect.top};
  Layout l = layoutText(text, rect, format);
  return Rect{rect.left, rect.top, rect.left + l.box.width(), rect.top + l.box.height()};
}

int DrawContext::drawText(std::string_view text, const Rect& rect, unsigned format) {
  if (!ok_) return 0;
  Layout l = layoutText(text, rect, format);
  // Returns before the recorder, so measuring leaves no entry in the log.
  if (format & kTextCalcRect) return l.box.height();
  if (recorder_) {
    DrawCall c;
    c.kind = DrawCall::Kind::kText;
    // The log keeps the caller's text, before line breaks are blanked or invalid UTF-8 is
    // repaired.
    c.text = std::string(text);
    c.rect = rect;
    c.placed = l.box;
    c.format = format;
    c.color = textColor_;
    c.back = backColor_;
    c.opaque = backgroundMode_ == BackgroundMode::kOpaque;
    c.fontFace = font_ ? font_->spec().face : std::string();
    c.fontPixelHeight = font_ ? font_->spec().pixelHeight : kDefaultPixelHeight;
    record(std::move(c));
  }
  // Save and restore confine the clip to this call; otherwise it would cut off later drawing.
  cairo_save(cr_);
  if (!(format & kTextNoClip)) {
    cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cr_);
  }
  // Only the box the text occupies is filled, not the whole rectangle, and it must be painted
  // before the glyphs.
  if (backgroundMode_ == BackgroundMode::kOpaque) {
    setSource(backColor_);
    cairo_rectangle(cr_, l.box.left, l.box.top, l.box.width(), l.box.height());
    cairo_fill(cr_);
  }
  setSource(textColor_);
  cairo_move_to(cr_, l.originX, l.originY);
  // Brings the layout in line with the context's current transformation before it is shown.
  pango_cairo_update_layout(cr_, layout_);
  pango_cairo_show_layout(cr_, layout_);
  cairo_restore(cr_);
  return l.box.height();
}

void DrawContext::fillRect(const Rect& rect, Rgb color) {
  if (!ok_) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kFill);
    c.rect = rect;
    // The fill uses the colour passed in and ignores the brush, so both logged colours are set to
    // it.
    c.color = c.back = color;
    c.opaque = true;
    record(std::move(c));
  }
  setSource(color);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr_);
}

// Paints the current path and consumes it. The fill preserves the path because the stroke still
// needs it, and the final cairo_new_path clears it when a pen of width 0 skips the stroke; a
// leftover path would join the next shape.
void DrawContext::strokeAndFill(bool fill) {
  if (fill && !brush_.hollow) {
    setSource(brush_.color);
    cairo_fill_preserve(cr_);
  }
  if (pen_.width > 0) {
    setSource(pen_.color);
    cairo_set_line_width(cr_, pen_.width);
    cairo_stroke(cr_);
  }
  cairo_new_path(cr_);
}

void DrawContext::line(Point from, Point to) {
  if (!ok_) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kLine);
    c.points = {from, to};
    record(std::move(c));
  }
  // Example: a horizontal line at y 5 with width 1 runs along 5.5 and covers exactly row 5; with
  // width 2 it runs along 5 and covers rows 4 and 5.
  double o = penOffset(pen_.width);
  cairo_save(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_move_to(cr_, from.x + o, from.y + o);
  cairo_line_to(cr_, to.x + o, to.y + o);
  strokeAndFill(false);
  cairo_restore(cr_);
}

void DrawContext::rectangle(const Rect& rect) {
  if (!ok_) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kRectangle);
    c.rect = rect;
    record(std::move(c));
  }
  // An empty or reversed rectangle is still logged, but nothing is painted.
  if (rect.width() <= 0 || rect.height() <= 0) return;
  cairo_save(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // Filled separately from the outline because the paths differ: the fill covers the full
  // rectangle, the outline is inset.
  if (!brush_.hollow) {
    setSource(brush_.color);
    cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr_);
  }
  if (pen_.width > 0) {
    // The outline lies inside the rectangle, as a device context draws it.
    double half = pen_.width / 2.0;
    // Example: Rect{10, 10, 20, 16} with a 1-pixel pen gives a path at 10.5, 10.5 of size 9 by 5,
    // whose stroke ends exactly on the rectangle's edges. A pen wider than the rectangle would
    // make the size negative, hence the limit at 0.
    cairo_rectangle(cr_, rect.left + half, rect.top + half, std::max(0.0, rect.width() - 2 * half),
                    std::max(0.0, rect.height() - 2 * half));
    strokeAndFill(false);
  }
  cairo_restore(cr_);
}

void DrawContext::ellipse(const Rect& b) {
  if (!ok_) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kEllipse);
    c.rect = b;
    record(std::move(c));
  }
  if (b.width() <= 0 || b.height() <= 0) return;
  double half = pen_.width / 2.0;
  // Half the pen is taken off so the stroke stays inside: 20 wide with a pen of 2 gives a radius
  // of 9. The minimum of 0.5 also keeps the scale below from being 0, which Cairo treats as an
  // error.
  double rx = std::max(0.5, b.width() / 2.0 - half), ry = std::max(0.5, b.height() / 2.0 - half);
  // An arc joins the current point (text leaves one) unless the path starts afresh.
  cairo_new_path(cr_);
  cairo_save(cr_);
  // A unit circle, moved to the centre and scaled by the radii, becomes the ellipse.
  cairo_translate(cr_, b.left + b.width() / 2.0, b.top + b.height() / 2.0);
  cairo_scale(cr_, rx, ry);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * G_PI);
  cairo_restore(cr_);  // the path stays; the pen is stroked unscaled
  cairo_save(cr_);
  strokeAndFill(true);
  cairo_restore(cr_);
}

void DrawContext::polygon(std::span<const Point> corners) {
  // Fewer than two corners are dropped before the recorder, so they leave no log entry.
  if (!ok_ || corners.size() < 2) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kPolygon);
    c.points.assign(corners.begin(), corners.end());
    record(std::move(c));
  }
  double o = penOffset(pen_.width);
  cairo_save(cr_);
  cairo_move_to(cr_, corners[0].x + o, corners[0].y + o);
  for (size_t i = 1; i < corners.size(); ++i) cairo_line_to(cr_, corners[i].x + o, corners[i].y + o);
  // Joins the last corner to the first, so callers need not repeat it.
  cairo_close_path(cr_);
  strokeAndFill(true);
  cairo_restore(cr_);
}

void DrawContext::blit(const Bitmap& bitmap, int x, int y) {
  if (!ok_) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kBlit);
    c.rect = Rect{x, y, x + bitmap.width(), y + bitmap.height()};
    record(std::move(c));
  }
  cairo_save(cr_);
  // Puts the bitmap's top-left pixel at (x, y). Cairo's default operator blends, so clear parts of
  // the bitmap let the target show through.
  cairo_set_source_surface(cr_, bitmap.surface(), x, y);
  cairo_rectangle(cr_, x, y, bitmap.width(), bitmap.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void DrawContext::blitScaled(const Bitmap& bitmap, const Rect& dest) {
  if (!ok_ || dest.width() <= 0 || dest.height() <= 0 || bitmap.width() <= 0 || bitmap.height() <= 0) return;
  if (recorder_) {
    DrawCall c = shapeCall(DrawCall::Kind::kBlit);
    c.rect = dest;
    record(std::move(c));
  }
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest.width(), dest.height());
  // The clip is set in target coordinates, before the scaling, and it alone bounds cairo_paint
  // below.
  cairo_clip(cr_);
  cairo_translate(cr_, dest.left, dest.top);
  // Example: a bitmap 100 wide drawn into 200 pixels gets a horizontal scale of 2.
  cairo_scale(cr_, double(dest.width()) / bitmap.width(), double(dest.height()) / bitmap.height());
  cairo_set_source_surface(cr_, bitmap.surface(), 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr_);
  cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
  // Repeats the edge pixels outward, so filtering at the border does not mix in the transparent
  // surroundings.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

Rgb DrawContext::pixel(int x, int y) const {
  if (!ok_ || x < 0 || y < 0 || x >= width_ || y >= height_) return kBlack;
  // Drawing still pending in Cairo must reach memory before it is read.
  cairo_surface_flush(target_);
  const unsigned char* data = cairo_image_surface_get_data(target_);
  int stride = cairo_image_surface_get_stride(target_);
  uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  // The casts keep the low byte of each shift and the top byte is ignored: 0x00C08040 gives 192,
  // 128, 64.
  return rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
}

}  // namespace krv::console
