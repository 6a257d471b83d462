// Hat switches to the record's pov: hundredths of a degree clockwise from up, -1 centred.
#pragma once

#include <cstdint>

namespace krv::input {

inline constexpr int32_t kPovCentred = -1;

// Eight directions from four direction bits; up wins over down, left over right.
inline int32_t povFromHat(bool up, bool right, bool down, bool left) {
  int vertical = up ? -1 : (down ? 1 : 0);
  int horizontal = left ? -1 : (right ? 1 : 0);
  // [vertical + 1][horizontal + 1]: up row, middle row, down row; left, none, right.
  static constexpr int32_t kTable[3][3] = {
      {31500, 0, 4500},
      {27000, kPovCentred, 9000},
      {22500, 18000, 13500},
  };
  return kTable[vertical + 1][horizontal + 1];
}

}  // namespace krv::input
