/*
 * Holds the controls in one constant table and answers look-ups into it by script name, key or
 * panel position. Look-ups return the first matching row, or null, and point into the table
 * itself, so the results stay valid for the whole run. Stick and throttle keys are not rows; they
 * have their own two functions.
 */
#include "tools/krvpanel/panel_controls.h"

#include <SDL_keycode.h>
#include <strings.h>

#include <array>
#include <string>

#include "input/drivers/virtual/panel_block.h"

namespace krv::panel {
namespace {

using input::virtualpanel::kSwitchAux1;
using input::virtualpanel::kSwitchEmergencyStop;
using input::virtualpanel::kSwitchService;
using input::virtualpanel::kSwitchTest;
using input::virtualpanel::kSwitchVolumeDown;
using input::virtualpanel::kSwitchVolumeUp;

// cell(1, 2) gives left 132, top 200, right 240, bottom 232, which leaves 8 pixels to the next
// column and 6 to the next row.
constexpr console::Rect cell(int column, int row) {
  // Four columns of 112 x 34 from (16, 124); rows 0..4.
  return {16 + column * 116, 124 + row * 38, 16 + column * 116 + 108, 124 + row * 38 + 32};
}

// name, label, key label, key, kind, bits, area
constexpr std::array<PanelControl, 16> kControls{{
    {"TEST", "TEST", "T", SDLK_t, ControlKind::kSwitch, kSwitchTest, cell(0, 0)},
    {"SERVICE", "SERVICE", "S", SDLK_s, ControlKind::kSwitch, kSwitchService, cell(1, 0)},
    {"VOLUP", "VOL +", "+", SDLK_EQUALS, ControlKind::kSwitch, kSwitchVolumeUp, cell(2, 0)},
    {"VOLDOWN", "VOL -", "-", SDLK_MINUS, ControlKind::kSwitch, kSwitchVolumeDown, cell(3, 0)},
    {"COIN1", "COIN 1", "1", SDLK_1, ControlKind::kCoin, 0, cell(0, 1)},
    {"COIN2", "COIN 2", "2", SDLK_2, ControlKind::kCoin, 1, cell(1, 1)},
    {"EMO", "EMERGENCY", "E", SDLK_e, ControlKind::kLatch, kSwitchEmergencyStop, cell(2, 1)},
    {"MOTION", "MOTION OFF", "M", SDLK_m, ControlKind::kLatch, kSwitchAux1, cell(3, 1)},
    {"B1", "TRIGGER", "Space", SDLK_SPACE, ControlKind::kButton, 1u << 0, cell(0, 2)},
    {"B2", "SW 1", "Z", SDLK_z, ControlKind::kButton, 1u << 1, cell(1, 2)},
    {"B3", "SW 2", "X", SDLK_x, ControlKind::kButton, 1u << 2, cell(2, 2)},
    {"B4", "SW 3", "C", SDLK_c, ControlKind::kButton, 1u << 3, cell(3, 2)},
    {"B5", "THUMB", "V", SDLK_v, ControlKind::kButton, 1u << 4, cell(0, 3)},
    {"B6", "BUTTON 6", "B", SDLK_b, ControlKind::kButton, 1u << 5, cell(1, 3)},
    // A second key for the volume buttons: the keypad's.
    {"VOLUP", "", "", SDLK_KP_PLUS, ControlKind::kSwitch, kSwitchVolumeUp, {}},
    {"VOLDOWN", "", "", SDLK_KP_MINUS, ControlKind::kSwitch, kSwitchVolumeDown, {}},
}};

// Right and bottom edges are outside, so an empty area contains no point and the keypad rows can
// never be clicked.
bool inside(const console::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

std::span<const PanelControl> panelControls() { return kControls; }

// The copy supplies the terminating zero that strcasecmp needs and a string_view does not promise.
// For VOLUP and VOLDOWN the rows with an area come first and are the ones found.
const PanelControl* findControl(std::string_view name) {
  const std::string wanted(name);
  for (const PanelControl& c : kControls)
    if (strcasecmp(c.name, wanted.c_str()) == 0) return &c;
  return nullptr;
}

const PanelControl* controlForKey(int key) {
  for (const PanelControl& c : kControls)
    if (c.key == key) return &c;
  return nullptr;
}

const PanelControl* controlAt(int x, int y) {
  for (const PanelControl& c : kControls)
    if (inside(c.area, x, y)) return &c;
  return nullptr;
}

// `axis` is written only for the arrow keys, so look at the result before using it. Up is -1
// because Y offsets grow downwards, as the panel draws them.
int stickKeyDirection(int key, int& axis) {
  switch (key) {
    case SDLK_LEFT: axis = 0; return -1;
    case SDLK_RIGHT: axis = 0; return 1;
    case SDLK_UP: axis = 1; return -1;
    case SDLK_DOWN: axis = 1; return 1;
    default: return 0;
  }
}

int throttleKeyStep(int key) {
  if (key == SDLK_q) return 16;
  if (key == SDLK_a) return -16;
  return 0;
}

}  // namespace krv::panel
