// What the virtual board reports: the InputState for the panel block as it stands.
#pragma once

#include <array>
#include <cstdint>

#include "input/drivers/input_driver.h"
#include "input/drivers/virtual/panel_block.h"

namespace krv::input::virtualpanel {

// Pulse counts of the block at InitInput; coinCount counts from here.
using CoinBase = std::array<uint32_t, 4>;

// The record InitInput announces: three axes 0..255 centred at 127, six buttons, four
// motion switches, four operator switches, two coin mechanisms, hat centred, emo normal.
InputState boardDefaults();

CoinBase coinBaseOf(const PanelBlock& block);

// Fills `record` (already holding the defaults) from the block: axes, hat, buttons,
// switches and coin counts since `base`. Entries beyond the announced counts stay 0.
void readBoard(const PanelBlock& block, const CoinBase& base, InputState& record);

}  // namespace krv::input::virtualpanel
