// The panel's window: shows the frames the view draws and turns the developer's keys and
// mouse into presses on the panel.
#pragma once

#include <string>

#include "tools/krvpanel/panel_input.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace krv::console {
class BackBuffer;
}

namespace krv::panel {

class PanelWindow {
 public:
  // A kPanelWidth x kPanelHeight window at (x, y) of the screen.
  PanelWindow(int x, int y);
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  bool ok() const { return texture_ != nullptr; }
  const std::string& setupError() const { return setupError_; }

  // Handles the waiting window events; false once the window has been closed.
  bool handleEvents(PanelInput& input);
  void present(const console::BackBuffer& frame);

 private:
  void key(PanelInput& input, int keyCode, bool down, bool repeat);
  void mouse(PanelInput& input, int x, int y, bool down, bool up);
  void updateStickFromKeys(PanelInput& input);

  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::string setupError_;
  // Arrow keys held: left, right, up, down.
  bool arrows_[4] = {false, false, false, false};
  // What the mouse button holds: a control, the stick or the throttle.
  const PanelControl* mouseControl_ = nullptr;
  bool draggingStick_ = false;
  bool draggingThrottle_ = false;
};

}  // namespace krv::panel
