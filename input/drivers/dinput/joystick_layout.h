// How a plain joystick's buttons and axes fill the record: the first buttons (up to six)
// are the player buttons, the next one the emergency stop, the one after it the coin
// button; at most three axes are used (X, Y and the third, throttle or slider).
#pragma once

#include <cstdint>

namespace krv::input::joystick {

inline constexpr int kMaxPlayerButtons = 6;
inline constexpr int kMaxAxes = 3;
inline constexpr int kNone = -1;

struct ButtonAssignment {
  int players = 0;           // buttons 0 .. players-1
  int emergencyStop = kNone; // device button index, or kNone
  int coin = kNone;          // device button index, or kNone
};

inline ButtonAssignment assignButtons(int deviceButtons) {
  ButtonAssignment a;
  if (deviceButtons < 0) deviceButtons = 0;
  a.players = deviceButtons < kMaxPlayerButtons ? deviceButtons : kMaxPlayerButtons;
  if (deviceButtons > a.players) a.emergencyStop = a.players;
  if (deviceButtons > a.players + 1) a.coin = a.players + 1;
  return a;
}

// Axes the record announces: the device's count below four, else three.
inline int usedAxes(int deviceAxes) { return deviceAxes < 0 ? 0 : (deviceAxes < 4 ? deviceAxes : kMaxAxes); }

// The joystick layer gives -32768..32767; the record keeps raw values that start at 0,
// as the boards' do: 0..65535.
inline constexpr int32_t kRawAxisMin = 0;
inline constexpr int32_t kRawAxisMax = 65535;
inline int32_t rawAxis(int16_t value) { return int32_t{value} + 32768; }

}  // namespace krv::input::joystick
