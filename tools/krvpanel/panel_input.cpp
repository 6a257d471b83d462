/*
 * Turns actions on controls into changes of the panel block and keeps no state of its own: isOn(),
 * axis() and coins() read back from the block. The control's kind decides which word is touched
 * and what its bits mean.
 */
#include "tools/krvpanel/panel_input.h"

#include <algorithm>

namespace krv::panel {

using namespace input::virtualpanel;

void PanelInput::press(const PanelControl& control) {
  switch (control.kind) {
    case ControlKind::kSwitch: setBits(block_.switches, control.bits); break;
    case ControlKind::kButton: setBits(block_.buttons, control.bits); break;
    case ControlKind::kCoin:
      // For a coin, `bits` is an index into the counters, not a mask; others are ignored.
      if (control.bits < 4) addOne(block_.coins[control.bits]);
      break;
    case ControlKind::kLatch:
      // Call once per key press: a repeated call would flip the latch back.
      if (load(block_.switches) & control.bits)
        clearBits(block_.switches, control.bits);
      else
        setBits(block_.switches, control.bits);
      break;
  }
}

void PanelInput::release(const PanelControl& control) {
  if (control.kind == ControlKind::kSwitch) clearBits(block_.switches, control.bits);
  if (control.kind == ControlKind::kButton) clearBits(block_.buttons, control.bits);
}

bool PanelInput::isOn(const PanelControl& control) const {
  switch (control.kind) {
    case ControlKind::kSwitch:
    case ControlKind::kLatch: return (load(block_.switches) & control.bits) != 0;
    case ControlKind::kButton: return (load(block_.buttons) & control.bits) != 0;
    case ControlKind::kCoin: return false;
  }
  return false;
}

void PanelInput::setAxis(int axis, int offset) {
  if (axis < 0 || axis >= kPanelAxes) return;
  // The limits are shifted to offsets from the centre: 200 is stored as 128.
  store(block_.axisOffset[axis], std::clamp(offset, kAxisMin - kAxisCentre, kAxisMax - kAxisCentre));
}

int PanelInput::axis(int axis) const { return axis >= 0 && axis < kPanelAxes ? load(block_.axisOffset[axis]) : 0; }

// A direction past the last one counts as centred.
void PanelInput::setHat(uint32_t direction) { store(block_.hat, direction <= kPanelHatDirections ? direction : 0u); }

uint32_t PanelInput::coins(int mechanism) const { return mechanism >= 0 && mechanism < 4 ? load(block_.coins[mechanism]) : 0; }

}  // namespace krv::panel
