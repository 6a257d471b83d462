// Time to draw and present one frame of a full operator page off screen at 640 x 480:
// 11 items, legends, title, status and clock lines, the controller bitmap and the
// depth frame. A 60 Hz flip leaves 16.7 ms per frame; the aim is p99 at most 4 ms.
//
// The anchor, in the same run and interleaved frame by frame: the same frame's drawing
// calls (recorded once from the page) replayed straight on Cairo and Pango into an
// image surface of the same size, then copied as present copies it, without the menu
// framework, layout or settings reads. p50/p99 in milliseconds and the ratio.
//   build/bench/bench_console_frame [--frames N]   (default 2,000)
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/anchored.h"

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "console/display/bitmap.h"
#include "console/display/draw_context.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/value_items.h"
#include "platform/clock.h"

namespace {

using namespace krv;
using namespace krv::console;

// Members are built top to bottom and destroyed in reverse: the test world exists before any
// setting is written, and the stack goes before the style, clock and display it was built on.
struct FullPage {
  testkit::TestWorld world;
  platform::ManualClock clock;
  OffscreenDisplay display;
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;

  FullPage() {
    writeText(kRootKey, "version", "1.25");
    writeDword(kRootKey, "HardwareVersion", 1);
    writeDword(kRootKey, "HardwareSubVersion", 1);
    // Saved into the folder the style is given, so the picture is on disk before the first frame
    // loads it.
    auto bmp = Bitmap::blank(64, 64);
    bmp->saveBmp(world.path("joystick.bmp"));
    style = std::make_unique<menuStyle>(&display, world.dir());
    stack = std::make_unique<menuStack>(*style, clock);
    stack->setDeveloper(true);
    menuPage* root = stack->create<menuPage>("Operator Console");
    // Nine numbers and the two items below make the page's 11 rows; i * 11 runs from 0 to 88,
    // inside the 0 to 100 passed with it.
    for (int i = 0; i < 9; ++i)
      root->add<menuItem_integer>("Setting number " + std::to_string(i + 1), nullptr, nullptr, 0, 100, 1, i * 11);
    root->add<menuItem_resetMenu>("Reset to defaults");
    root->add<menuItem_exitMenu>("Exit Operator Console");
    stack->pushPage(root);
  }
};

// The recorded calls replayed on bare Cairo and Pango.
class CairoReplay {
 public:
  // Fonts and blit sources are prepared here, so that a timed frame only looks them up.
  explicit CairoReplay(std::vector<DrawCall> calls)
      : calls_(std::move(calls)),
        back_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480)),
        front_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480)),
        cr_(cairo_create(back_)),
        layout_(pango_cairo_create_layout(cr_)) {
    for (const DrawCall& c : calls_) {
      if (c.kind == DrawCall::Kind::kText) font(c);
      // One source surface per distinct size: two 64 x 64 blits share the entry "64x64". Nothing
      // is drawn into it, as the replay reproduces the copy and not the picture.
      if (c.kind == DrawCall::Kind::kBlit && !blits_.count(key(c.rect)))
        blits_[key(c.rect)] = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.rect.width(), c.rect.height());
    }
  }
  ~CairoReplay() {
    for (auto& [k, f] : fonts_) pango_font_description_free(f);
    for (auto& [k, b] : blits_) cairo_surface_destroy(b);
    g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(back_);
    cairo_surface_destroy(front_);
  }
  size_t size() const { return calls_.size(); }

  // Replays the calls in recorded order, since later ones paint over earlier ones, then copies
  // back_ to front_ to match the work of a present.
  void frame() {
    source(kBlack);
    cairo_paint(cr_);
    for (const DrawCall& c : calls_) draw(c);
    // Cairo must finish pending drawing before the pixels are read directly; the mark_dirty below
    // tells it that front_ changed behind its back.
    cairo_surface_flush(back_);
    // Both surfaces have the same format and width, hence the same stride: 640 pixels of 4 bytes
    // make 2,560 bytes a row, times 480 rows.
    std::memcpy(cairo_image_surface_get_data(front_), cairo_image_surface_get_data(back_),
                size_t(cairo_image_surface_get_stride(back_)) * 480);
    cairo_surface_mark_dirty(front_);
  }

 private:
  static std::string key(const Rect& r) { return std::to_string(r.width()) + "x" + std::to_string(r.height()); }
  // Creates a description on first use and keeps it under face and height; the map owns it until
  // the destructor. An empty face becomes Sans, and a height of zero or less becomes 16.
  PangoFontDescription* font(const DrawCall& c) {
    const std::string k = c.fontFace + "/" + std::to_string(c.fontPixelHeight);
    auto it = fonts_.find(k);
    if (it != fonts_.end()) return it->second;
    PangoFontDescription* f = pango_font_description_from_string(c.fontFace.empty() ? "Sans" : c.fontFace.c_str());
    // An absolute size is in device units, not points, so 16 pixels are passed as 16 * 1024.
    pango_font_description_set_absolute_size(f, double(c.fontPixelHeight > 0 ? c.fontPixelHeight : 16) * PANGO_SCALE);
    fonts_[k] = f;
    return f;
  }
  void source(Rgb c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
  // Only builds the path; draw() fills and strokes it.
  void path(const DrawCall& c) {
    if (c.kind == DrawCall::Kind::kEllipse) {
      // The unit circle is stretched to the rectangle, for example by 20 and 10 for one of 40 x
      // 20. Restoring before the stroke keeps the scale off the line width.
      cairo_save(cr_);
      cairo_translate(cr_, c.rect.left + c.rect.width() / 2.0, c.rect.top + c.rect.height() / 2.0);
      cairo_scale(cr_, c.rect.width() / 2.0, c.rect.height() / 2.0);
      cairo_arc(cr_, 0, 0, 1, 0, 6.283185307);
      cairo_restore(cr_);
    } else if (c.kind == DrawCall::Kind::kRectangle) {
      // Half-pixel offsets centre the one-pixel line on whole pixels: left 10 and width 5 run from
      // 10.5 to 14.5, covering columns 10 to 14.
      cairo_rectangle(cr_, c.rect.left + 0.5, c.rect.top + 0.5, c.rect.width() - 1, c.rect.height() - 1);
    } else {
      for (size_t i = 0; i < c.points.size(); ++i)
        (i ? cairo_line_to : cairo_move_to)(cr_, c.points[i].x + 0.5, c.points[i].y + 0.5);
      if (c.kind == DrawCall::Kind::kPolygon) cairo_close_path(cr_);
    }
  }
  void draw(const DrawCall& c) {
    switch (c.kind) {
      case DrawCall::Kind::kFill:
        source(c.color);
        cairo_rectangle(cr_, c.rect.left, c.rect.top, c.rect.width(), c.rect.height());
        cairo_fill(cr_);
        break;
      case DrawCall::Kind::kText:
        if (c.opaque) {
          source(c.back);
          cairo_rectangle(cr_, c.placed.left, c.placed.top, c.placed.width(), c.placed.height());
          cairo_fill(cr_);
        }
        // The one layout is shared by all text calls, so font and text are both set each time or
        // the previous call's would remain.
        pango_layout_set_font_description(layout_, font(c));
        pango_layout_set_text(layout_, c.text.data(), int(c.text.size()));
        source(c.color);
        cairo_move_to(cr_, c.placed.left, c.placed.top);
        pango_cairo_show_layout(cr_, layout_);
        break;
      case DrawCall::Kind::kBlit:
        // The constructor made an entry for each blit size, so this lookup finds one. The paint
        // changes only the area the source surface covers.
        cairo_set_source_surface(cr_, blits_[key(c.rect)], c.rect.left, c.rect.top);
        cairo_paint(cr_);
        break;
      default:
        path(c);
        // The background goes first and keeps the path, so the same outline can be stroked over
        // it. A line has no area to fill.
        if (c.opaque && c.kind != DrawCall::Kind::kLine) {
          source(c.back);
          cairo_fill_preserve(cr_);
        }
        source(c.color);
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
        break;
    }
  }

  // The initialisers depend on this order: cr_ is created from back_, and layout_ from cr_.
  std::vector<DrawCall> calls_;
  cairo_surface_t* back_;
  cairo_surface_t* front_;
  cairo_t* cr_;
  PangoLayout* layout_;
  std::map<std::string, PangoFontDescription*> fonts_;
  std::map<std::string, cairo_surface_t*> blits_;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      // At least 10 frames are run; text that is not a number reads as 0 and so also gives 10.
      frames = std::max(10, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_console_frame [--frames N]\n");
      return 2;
    }
  }
  FullPage page;
  page.stack->update();  // the first frame loads fonts and the bitmap
  page.display.present();
  // Record one frame's calls on the display's drawing context.
  std::vector<DrawCall> calls;
  // The recorder is attached in one draw pass, catches the update() that follows, and is detached
  // in a second pass so that timed frames do not record.
  DrawContext* dc = nullptr;
  if (page.display.beginDraw(dc)) {
    dc->setRecorder(&calls);
    page.display.endDraw(dc);
  }
  page.stack->update();
  if (page.display.beginDraw(dc)) {
    dc->setRecorder(nullptr);
    page.display.endDraw(dc);
  }
  if (calls.empty()) {
    std::fprintf(stderr, "bench_console_frame: no drawing calls were recorded\n");
    return 1;
  }
  CairoReplay replay(calls);
  // One untimed replay, so first-use costs such as glyph loading stay out of the anchor's samples.
  replay.frame();

  krv::bench::Samples mine, anchor;
  for (int i = 0; i < frames; ++i)
    for (int side = 0; side < 2; ++side) {
      const double t0 = krv::bench::monotonicUs();
      // The order swaps every round: for i = 0 the page goes first, for i = 1 the replay does.
      // Each round still adds one sample to both sides.
      if ((side == 0) == (i % 2 == 0)) {
        page.stack->update();
        page.display.present();
        // The menu's clock moves only here, by roughly one 60 Hz frame per drawn page.
        page.clock.advanceMs(16);
        mine.add((krv::bench::monotonicUs() - t0) / 1000.0);
      } else {
        replay.frame();
        anchor.add((krv::bench::monotonicUs() - t0) / 1000.0);
      }
    }
  std::printf("%d frames, interleaved with a bare Cairo replay of the frame's %zu drawing calls (milliseconds):\n",
              frames, replay.size());
  // The zero leaves the ratio out of the aim: it is printed, but only the page's p99 against 4 ms
  // decides.
  const bool met = krv::bench::reportAnchored("full operator page, drawn and presented", mine, "bare Cairo replay",
                                              anchor, "ms", krv::bench::Aim{0, 4.0});
  std::printf("aims %s\n", met ? "met" : "not all met");
  // A missed aim still exits with 0; it shows only in the printed text.
  return 0;
}
