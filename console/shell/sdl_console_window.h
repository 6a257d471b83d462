// The console's window on a screen: the full-screen (cabinet) or windowed (development
// PC) display of console/display, with the SDL events translated for the shell. On a
// cabinet the window asks for 640 x 480 at the wanted depth; a mode the display cannot
// take is logged and the window keeps the mode it has.
#pragma once

#include <memory>

#include "console/display/full_display.h"
#include "console/shell/console_window.h"

namespace krv::console {

class sdlConsoleWindow final : public consoleWindow {
 public:
  explicit sdlConsoleWindow(const windowMode& mode);
  ~sdlConsoleWindow() override;

  Display& display() override { return *display_; }
  void present() override { display_->present(); }
  bool nextEvent(windowEvent& event) override;
  void waitForEvent(uint32_t timeoutMs) override;
  bool visible() const override;

 private:
  void applyScreenMode(int depth);

  std::unique_ptr<fullDisplay> display_;
};

}  // namespace krv::console
