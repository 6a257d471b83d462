// Captures the whole screen of the display the panel runs on (the X server of a desktop
// or of the headless cabinet's Xvfb) as a PNG file: the console's window and the
// panel's side by side, as a developer sees them.
#pragma once

#include <memory>
#include <string>

#include "tools/krvpanel/window_shown.h"

namespace krv::panel {

class ScreenCapture {
 public:
  // Connects to the display named by DISPLAY (or the one named); ok() is false when
  // there is none.
  explicit ScreenCapture(const char* displayName = nullptr);
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  bool ok() const { return state_ != nullptr; }
  // False with the reason in `error` when the screen cannot be read or the file written.
  bool writePng(const std::string& path, std::string* error) const;
  // Finds the mapped window with this title and looks at what the screen shows of it.
  WindowShown window(const std::string& title) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace krv::panel
