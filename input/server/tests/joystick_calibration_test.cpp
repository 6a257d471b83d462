/*
 * Checks how a joystick axis's raw readings become game values and how its calibration is loaded,
 * migrated and protected. A test writes any settings it needs first, because load() combines them
 * with the board's reported axis maximum, and only then calls scale(), axis() or set().
 */
#include "input/server/joystick_calibration.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/test_world.h"

namespace krv::input {
namespace {

// Only the maximum varies; zeroed minimums make an axis run 0..max, centred at half.
InputState board(int32_t max) {
  InputState s{};
  s.numAxes = 3;
  for (int i = 0; i < 3; ++i) s.axisMax[i] = max;
  return s;
}

TEST(JoystickCalibration, ScalingWithDeadZoneAndSaturation) {
  testkit::TestWorld world;
  InputState s = board(1000);
  JoystickCalibration c;
  c.load(&s, 0);  // X: centre 500, dead zone 0.1, saturation 0.1
  struct Case {
    // 275 lies 175 below the dead zone's edge at 450, on a live stretch of 400 down to 50: 127 -
    // trunc(175/400 x 127) = 72. Readings beyond either end clamp.
    int32_t raw, scaled;
  } cases[] = {{480, 127}, {20, 0}, {1000, 255}, {275, 72}, {-50, 0}, {5000, 255}};
  for (const Case& k : cases) EXPECT_EQ(c.scale(0, k.raw, AxisRange{0, 255}), k.scaled) << k.raw;
}

TEST(JoystickCalibration, ScalingOfALinearAxis) {
  testkit::TestWorld world;
  InputState s = board(1000);
  JoystickCalibration c;
  c.load(&s, 0);  // the throttle has no dead zone
  struct Case {
    // Saturation cuts 50 off each end, so 500 gives 450/900 x 100 = 50.
    int32_t raw, scaled;
  } cases[] = {{50, 0}, {500, 50}, {950, 100}};
  for (const Case& k : cases) EXPECT_EQ(c.scale(2, k.raw, AxisRange{0, 100}), k.scaled) << k.raw;
}

TEST(JoystickCalibration, ProductsAreTakenInSinglePrecision) {
  testkit::TestWorld world;
  // Saturation 0.7 is 0.69999999 as a float: 10 x 0.7f rounds to exactly 7 in single
  // precision (6.9999999 in double, which would cut to 6).
  writeDword("Software\\Korvane\\JoyStick", "axis0saturation", 7000);
  InputState s = board(20);
  JoystickCalibration c;
  c.load(&s, 0);  // X: 0..20, centre 10, dead zone 0.1
  EXPECT_EQ(c.scale(0, 7, AxisRange{0, 255}), 0);   // in the saturation zone (double: 43)
  EXPECT_EQ(c.scale(0, 8, AxisRange{0, 255}), 64);  // 127 - trunc(1/2 x 127) (double: 85)
  EXPECT_EQ(c.scale(0, 13, AxisRange{0, 255}), 255);
}

TEST(JoystickCalibration, OlderPackedValueIsReadRewrittenAndDeleted) {
  testkit::TestWorld world;
  // Centre sits above bit 16, minimum in bits 8 to 15, maximum in the low byte.
  writeDword(kJoyStickKey, "axis1", (127u << 16) | (0u << 8) | 255u);
  // 1023 differs from the stored 255, so the maximum checked below must come from the setting.
  InputState s = board(1023);
  JoystickCalibration c;
  c.load(&s, 0);
  EXPECT_EQ(c.axis(1).min, 0);
  EXPECT_EQ(c.axis(1).max, 255);
  EXPECT_EQ(c.axis(1).center, 127);
  EXPECT_EQ(readSetting(kJoyStickKey, "axis1", nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readDword(kJoyStickKey, "axis1ctr", 0), 127u);
  EXPECT_EQ(readDword(kJoyStickKey, "axis1max", 0), 255u);
}

TEST(JoystickCalibration, SetCalibrationOnAFixedAxisChangesNothing) {
  testkit::TestWorld world;
  writeDword(kJoyStickKey, "axis0calibrate", 0);
  InputState s = board(255);
  JoystickCalibration c;
  c.load(&s, 0);
  c.set(0, 10, 20, 15);
  EXPECT_EQ(c.axis(0).max, 255);
}

}  // namespace
}  // namespace krv::input
