/*
 * Checks povFromHat against a table of switch states, with angles in hundredths of a degree and -1
 * for a centred hat.
 */
#include "input/drivers/common/hat.h"

#include <gtest/gtest.h>

namespace krv::input {
namespace {

// All four switches together leave up and left, hence 31500.
TEST(Hat, EightDirectionsClockwiseFromUpWithUpOverDownAndLeftOverRight) {
  struct Case {
    bool up, right, down, left;
    int32_t pov;
  } cases[] = {
      {0, 0, 0, 0, -1},    {1, 0, 0, 0, 0},     {1, 1, 0, 0, 4500},  {0, 1, 0, 0, 9000},
      {0, 1, 1, 0, 13500}, {0, 0, 1, 0, 18000}, {0, 0, 1, 1, 22500}, {0, 0, 0, 1, 27000},
      {1, 0, 0, 1, 31500}, {1, 0, 1, 0, 0},     {0, 1, 0, 1, 27000}, {1, 1, 1, 1, 31500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(povFromHat(c.up, c.right, c.down, c.left), c.pov) << c.up << c.right << c.down << c.left;
}

}  // namespace
}  // namespace krv::input
