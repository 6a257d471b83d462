// Draws the panel: the cabinet's state as the servers report it, every control lit while
// it is pressed or latched, the stick and throttle, the sixteen output lamps, and the
// motion platform's pose and actuators.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/krvpanel/cabinet_status.h"
#include "tools/krvpanel/window_shown.h"

namespace krv::console {
class DrawContext;
class Font;
}  // namespace krv::console

namespace krv::panel {

// Everything one frame shows, gathered before drawing.
struct PanelPicture {
  // From the panel block.
  uint32_t switches = 0;
  uint32_t buttons = 0;
  std::array<int32_t, 3> axes{};  // offsets from the centre
  uint32_t output = 0;            // the lamps
  bool boardOpen = false;         // a driver has the board open
  // From the servers.
  CabinetStatus status;
  // The console's window on the screen (looked at only while a session waits for it).
  WindowShown consoleWindow = WindowShown::kAbsent;
  WindowShown selectionWindow = WindowShown::kAbsent;
  // A line at the bottom: the script step running, or a hint.
  std::string note;
};

class PanelView {
 public:
  PanelView();
  ~PanelView();
  PanelView(const PanelView&) = delete;
  PanelView& operator=(const PanelView&) = delete;

  // Draws the whole panel (kPanelWidth x kPanelHeight) from its top-left corner.
  void draw(console::DrawContext& dc, const PanelPicture& picture) const;

 private:
  void drawStatus(console::DrawContext& dc, const PanelPicture& p) const;
  void drawControls(console::DrawContext& dc, const PanelPicture& p) const;
  void drawStick(console::DrawContext& dc, const PanelPicture& p) const;
  void drawLamps(console::DrawContext& dc, const PanelPicture& p) const;
  void drawMotion(console::DrawContext& dc, const PanelPicture& p) const;

  std::unique_ptr<console::Font> title_;
  std::unique_ptr<console::Font> text_;
  std::unique_ptr<console::Font> small_;
};

}  // namespace krv::panel
