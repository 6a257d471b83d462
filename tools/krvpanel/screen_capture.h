// Captures the whole screen of the display the panel runs on (the X server of a desktop
// or of the headless cabinet's Xvfb) as a PNG file: the console's window and the
// panel's side by side, as a developer sees them.
#pragma once

#include <memory>
#include <string>

namespace krv::panel {

class ScreenCapture {
 public:
  // Connects to the display named by DISPLAY; ok() is false when there is none.
  ScreenCapture();
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  bool ok() const { return state_ != nullptr; }
  // False with the reason in `error` when the screen cannot be read or the file written.
  bool writePng(const std::string& path, std::string* error) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace krv::panel
