/*
 * Turns the panel block into the InputState record of the virtual driver. boardDefaults sets the
 * part that stays fixed, coinBaseOf captures the pulse counters as a starting point, and readBoard
 * refreshes the changing part at each call. readBoard writes no counts, axis limits or valid flag,
 * so the record must come from boardDefaults first.
 */
#include "input/drivers/virtual/virtual_board.h"

#include <algorithm>

namespace krv::input::virtualpanel {

InputState boardDefaults() {
  InputState s{};
  s.valid = 1;
  s.numAxes = kPanelAxes;
  for (int i = 0; i < kPanelAxes; ++i) {
    s.axis[i] = kAxisCentre;
    s.axisMin[i] = kAxisMin;
    s.axisMax[i] = kAxisMax;
  }
  s.pov = -1;
  s.numButtons = kPanelButtons;
  s.numMotionSwitches = kPanelMotionSwitches;
  s.emo = 1;
  s.numOpSwitches = kPanelOpSwitches;
  s.numCoinMechs = kPanelCoinMechs;
  return s;
}

CoinBase coinBaseOf(const PanelBlock& block) {
  CoinBase base{};
  for (int i = 0; i < 4; ++i) base[i] = load(block.coins[i]);
  return base;
}

void readBoard(const PanelBlock& block, const CoinBase& base, InputState& record) {
  for (int i = 0; i < kPanelAxes; ++i) {
    // Widened first: an offset near the int32 limits must not overflow the sum.
    const int64_t raw = int64_t(kAxisCentre) + load(block.axisOffset[i]);
    // An offset of 200 from the centre 127 gives 327, which is held at 255.
    record.axis[i] = int32_t(std::clamp<int64_t>(raw, kAxisMin, kAxisMax));
  }
  const uint32_t hat = load(block.hat);
  // Hat 1 gives 0 and hat 3 gives 9000; 0 or a value above kPanelHatDirections gives -1, the
  // centred hat.
  record.pov = (hat >= 1 && hat <= kPanelHatDirections) ? int32_t(hat - 1) * 4500 : -1;

  const uint32_t buttons = load(block.buttons);
  for (int i = 0; i < kMaxButtons; ++i) record.button[i] = (i < kPanelButtons && (buttons >> i) & 1u) ? 1 : 0;

  const uint32_t switches = load(block.switches);
  // Inverted against the other switches: emo is 1 while the stop bit is clear.
  record.emo = (switches & kSwitchEmergencyStop) ? 0 : 1;
  record.aux[0] = (switches & kSwitchAux1) ? 1 : 0;
  record.aux[1] = (switches & kSwitchAux2) ? 1 : 0;
  record.aux[2] = (switches & kSwitchAux3) ? 1 : 0;
  record.opSwitch[kOpSwitchTest] = (switches & kSwitchTest) ? 1 : 0;
  record.opSwitch[kOpSwitchServ] = (switches & kSwitchService) ? 1 : 0;
  record.opSwitch[kOpSwitchVolUp] = (switches & kSwitchVolumeUp) ? 1 : 0;
  record.opSwitch[kOpSwitchVolDown] = (switches & kSwitchVolumeDown) ? 1 : 0;

  // Counts are differences of wrapping pulse counters, so they keep growing across a
  // wrap; a mechanism beyond the board's two stays 0.
  for (int i = 0; i < kMaxCoinMechs; ++i)
    record.coinCount[i] = i < kPanelCoinMechs ? int32_t(load(block.coins[i]) - base[i]) : 0;
}

}  // namespace krv::input::virtualpanel
