// The controls of the virtual cabinet panel, as one table: what each one is called in a
// session script, its label and key, what it does in the panel block and where it sits
// on the panel.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/display/draw_types.h"

namespace krv::panel {

enum class ControlKind {
  kSwitch,  // an operator switch, pressed while held (TEST, SERVICE, volume)
  kLatch,   // stays where it was put until pressed again (emergency stop, motion switch)
  kCoin,    // one pulse of a coin mechanism per press
  kButton,  // a player button, pressed while held
};

struct PanelControl {
  const char* name;      // in session scripts, any case: "TEST", "COIN1", "B1"
  const char* label;     // on the panel
  const char* keyLabel;  // the key shown beside the label
  int key;               // SDL key code
  ControlKind kind;
  uint32_t bits;         // switch bit, button bit, or the coin mechanism's index
  console::Rect area;    // on the panel, also where a mouse click presses it
};

std::span<const PanelControl> panelControls();
// By script name without regard to case; null when there is none.
const PanelControl* findControl(std::string_view name);
const PanelControl* controlForKey(int key);
const PanelControl* controlAt(int x, int y);

// The panel's size and the areas of its other parts.
inline constexpr int kPanelWidth = 480;
inline constexpr int kPanelHeight = 480;
inline constexpr console::Rect kStatusArea{8, 28, 472, 112};
inline constexpr console::Rect kStickArea{16, 278, 96, 358};      // X and Y: mouse drag or arrow keys
inline constexpr console::Rect kThrottleArea{104, 278, 120, 358};  // throttle: mouse or Q / A
inline constexpr console::Rect kLampArea{140, 280, 472, 320};
inline constexpr console::Rect kNoteArea{8, 362, 472, 376};
inline constexpr console::Rect kMotionArea{8, 380, 472, 476};

// Keys that move the stick and the throttle (SDL key codes).
int stickKeyDirection(int key, int& axis);  // -1 / +1 on axis 0 (X) or 1 (Y); 0 for other keys
int throttleKeyStep(int key);               // +16 / -16, 0 for other keys

}  // namespace krv::panel
