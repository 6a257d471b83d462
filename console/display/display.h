// The console's screen. Display holds the drawing state every display shares and the
// default behaviour of a target without a screen of its own: the caller brings the
// drawing context. fullDisplay (full_display.h) is the window the console shows;
// OffscreenDisplay (offscreen_display.h) draws into memory for tests and tools.
//
// A frame: clear, one or more drawing passes (beginDraw ... endDraw), then present.
#pragma once

#include <string>

#include "console/display/draw_context.h"
#include "console/display/draw_types.h"

struct SDL_Window;

namespace krv::console {

class Font;

class Display {
 public:
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Virtual operations, in slot order.
  virtual ~Display();
  // Shows the frame. Base: waits 50 ms.
  virtual void present();
  // Fills the back buffer with the colour. Base: nothing.
  virtual void clear(Rgb color);
  // Opens a drawing pass. Base: fails when a pass is open, else adopts `context`
  // as given by the caller. A new pass gets the text colour, background colour and
  // (when set) the font.
  virtual bool beginDraw(DrawContext*& context);
  // Closes the pass. Base: fails when none is open.
  virtual bool endDraw(DrawContext* context);
  // Draws text from the text position, wrapped within the screen, and returns its
  // height (0 without a drawing pass in the base).
  virtual int printText(const std::string& text);
  // Formats into a 256-character buffer, then printText.
  virtual int printFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int width() const { return width_; }
  int height() const { return height_; }
  SDL_Window* window() const { return window_; }
  // The context of the open drawing pass, null between passes.
  DrawContext* currentContext() const { return context_; }

  void setFont(const Font* font) { font_ = font; }
  const Font* font() const { return font_; }
  void setTextPosition(int x, int y) { textX_ = x; textY_ = y; }
  int textX() const { return textX_; }
  int textY() const { return textY_; }
  void setTextColor(Rgb color) { textColor_ = color; }
  Rgb textColor() const { return textColor_; }
  void setBackColor(Rgb color) { backColor_ = color; }
  Rgb backColor() const { return backColor_; }

 protected:
  // Gives a newly opened pass's context the display's text state.
  void prepareContext(DrawContext& context) const;
  // Lays out and draws text from the text position on an open pass; returns its height.
  int printOn(DrawContext& context, const std::string& text) const;
  // For displays that own a back buffer: opens a pass on the buffer's context `own`, or
  // hands out the pass already open.
  bool beginPassOn(DrawContext& own, DrawContext*& context);
  // printText for such displays: draws in the open pass, or in a pass of its own.
  int printInOwnPass(const std::string& text);

  int width_ = 640;
  int height_ = 480;
  SDL_Window* window_ = nullptr;
  DrawContext* context_ = nullptr;
  const Font* font_ = nullptr;
  int textX_ = 0;
  int textY_ = 0;
  Rgb textColor_ = rgb(192, 192, 192);
  Rgb backColor_ = kBlack;
};

}  // namespace krv::console
