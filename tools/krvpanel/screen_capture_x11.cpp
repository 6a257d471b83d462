/*
 * Reads pixels of an X display's root window through Xlib, either to write them all as a PNG with
 * cairo or to judge whether one titled window shows anything. Both methods work on the connection
 * held in State, and state_ stays null if it could not be opened. Windows can vanish between two
 * requests, so protocol errors are ignored and each step relies on the return values instead.
 * window finds its target with findWindow, then inspects that area of the root image.
 */
#include "tools/krvpanel/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>

namespace krv::panel {
namespace {

// The position of a mask's lowest bit and its width, to scale a channel to 8 bits.
struct Channel {
  unsigned long mask;
  int shift = 0;
  int bits = 0;
  // A mask of 0xF800 gives shift 11 and bits 5. A zero mask must return early, as the search for
  // its lowest set bit would not end; bits stays 0 and eight then yields 0.
  explicit Channel(unsigned long m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1ul)) ++shift;
    while ((m >> (shift + bits)) & 1ul) ++bits;
  }
  uint32_t eight(unsigned long pixel) const {
    if (!bits) return 0;
    const uint32_t v = uint32_t((pixel & mask) >> shift);
    // Narrow channels are stretched so that full stays full: with 5 bits, 31 becomes 31 * 255 / 31
    // = 255 and 16 becomes 131. Wider ones lose their low bits: with 10 bits, 1023 >> 2 = 255.
    return bits >= 8 ? v >> (bits - 8) : (v * 255u) / ((1u << bits) - 1u);
  }
};

// Xlib's default reaction to a protocol error ends the process; a failed capture must
// only fail the capture (XGetImage then returns null).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The mapped window with this title below `w`, or 0.
Window findWindow(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) {
      XWindowAttributes a{};
      // IsViewable also requires the ancestors to be mapped. A window with the right title that is
      // not viewable does not end the search; its children and then its siblings are still tried.
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

struct ScreenCapture::State {
  Display* display = nullptr;
  ~State() {
    if (display) XCloseDisplay(display);
  }
};

ScreenCapture::ScreenCapture(const char* displayName) {
  Display* d = XOpenDisplay(displayName);
  if (!d) return;
  // The handler is global to the process, so it covers other Xlib connections too.
  XSetErrorHandler(ignoreXError);
  state_ = std::make_unique<State>();
  state_->display = d;
}

// Defaulted here because unique_ptr needs the complete State to delete it.
ScreenCapture::~ScreenCapture() = default;

bool ScreenCapture::writePng(const std::string& path, std::string* error) const {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!state_) return fail("no display to capture");
  Display* d = state_->display;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, root, &attributes) || attributes.width <= 0 || attributes.height <= 0)
    return fail("cannot read the screen's size");
  XImage* image = XGetImage(d, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
  if (!image) return fail("cannot read the screen");
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    XDestroyImage(image);
    cairo_surface_destroy(surface);
    return fail("cannot make the picture");
  }
  // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards, or it
  // may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attributes.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(rows + y * stride);
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // RGB24 holds each pixel in a 32-bit word as 0x00RRGGBB in native byte order, so whole words
      // are written. XGetPixel hides the server's own depth and byte order.
      row[x] = (red.eight(p) << 16) | (green.eight(p) << 8) | blue.eight(p);
    }
  }
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  const cairo_status_t written = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(written));
  return true;
}

WindowShown ScreenCapture::window(const std::string& title) const {
  if (!state_) return WindowShown::kAbsent;
  Display* d = state_->display;
  const Window root = DefaultRootWindow(d);
  const Window w = findWindow(d, root, title);
  if (!w) return WindowShown::kAbsent;
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
    return WindowShown::kAbsent;
  // What the screen shows there (the part of the window on the screen).
  XWindowAttributes screen{};
  XGetWindowAttributes(d, root, &screen);
  // The area is clipped because XGetImage fails for a rectangle reaching outside the screen. A
  // window at x = -50, 200 wide, leaves columns 0 to 150.
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(screen.width, x + a.width), bottom = std::min(screen.height, y + a.height);
  // A window wholly off the screen still exists, hence blank and not absent.
  if (right <= left || bottom <= top) return WindowShown::kBlank;
  XImage* image = XGetImage(d, root, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
  if (!image) return WindowShown::kBlank;
  const unsigned long colours = image->red_mask | image->green_mask | image->blue_mask;
  int lit = 0;
  // Every second column and row is sampled, so a solid lit block of 8 by 8 pixels gives 4 * 4 = 16
  // hits, just enough. Masking with the colour bits ignores padding bits, and the loops stop at
  // the sixteenth hit.
  for (int py = 0; py < bottom - top && lit < 16; py += 2)
    for (int px = 0; px < right - left && lit < 16; px += 2)
      if (XGetPixel(image, px, py) & colours) ++lit;
  XDestroyImage(image);
  // A few lit pixels, not one stray one: the first frame has text or a picture.
  return lit >= 16 ? WindowShown::kDrawn : WindowShown::kBlank;
}

}  // namespace krv::panel
