// What the developer does on the panel, written into the panel block: switches and
// buttons pressed and released, latches toggled, coin pulses, the stick and throttle.
#pragma once

#include <cstdint>

#include "input/drivers/virtual/panel_block.h"
#include "tools/krvpanel/panel_controls.h"

namespace krv::panel {

class PanelInput {
 public:
  explicit PanelInput(input::virtualpanel::PanelBlock& block) : block_(block) {}

  // Switches and buttons: pressed until released. Latches: toggled. Coins: one pulse.
  void press(const PanelControl& control);
  // Switches and buttons only; latches and coins ignore it.
  void release(const PanelControl& control);
  // Whether the control is pressed or latched now.
  bool isOn(const PanelControl& control) const;

  // Axis offsets from the centre, clamped to the board's range (-127 .. +128).
  void setAxis(int axis, int offset);
  int axis(int axis) const;
  // 0 centred, 1..8 clockwise from up.
  void setHat(uint32_t direction);

  // Pulses given on a mechanism since the block was made.
  uint32_t coins(int mechanism) const;

 private:
  input::virtualpanel::PanelBlock& block_;
};

}  // namespace krv::panel
