#include "input/server/axes/joystick_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/settings.h"
#include "common/testing/test_world.h"

namespace krv::input {
namespace {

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
  writeDword(kJoyStickKey, "axis1", (127u << 16) | (0u << 8) | 255u);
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

TEST(JoystickCalibration, ARawRangeSpanningThe32BitRangeScalesEndToEnd) {
  struct Case {
    const char* what;
    bool stored;           // the range stored, else reported by the driver
    uint32_t controlType;  // 2: X without a dead zone, centred by the loader
  } cases[] = {
      {"stored, linear X centred by the loader", true, 2},
      {"stored, X with a dead zone", true, 0},
      {"reported by the driver, linear X", false, 2},
      {"reported by the driver, X with a dead zone", false, 0},
  };
  for (const Case& k : cases) {
    testkit::TestWorld world;
    InputState s = board(255);
    if (k.stored) {
      writeDword(kJoyStickKey, "axis0min", 0x80000000u);
      writeDword(kJoyStickKey, "axis0max", 0x7FFFFFFFu);
      writeDword(kJoyStickKey, "axis0ctr", 0xFFFFFFFFu);  // -1, the middle
    } else {
      s.axisMin[0] = INT32_MIN;
      s.axisMax[0] = INT32_MAX;
    }
    JoystickCalibration c;
    c.load(&s, k.controlType);
    EXPECT_EQ(c.axis(0).min, INT32_MIN) << k.what;
    EXPECT_EQ(c.axis(0).max, INT32_MAX) << k.what;
    EXPECT_EQ(c.axis(0).center, -1) << k.what;
    EXPECT_EQ(c.scale(0, INT32_MIN, AxisRange{0, 255}), 0) << k.what;
    EXPECT_EQ(c.scale(0, INT32_MAX, AxisRange{0, 255}), 255) << k.what;
    EXPECT_EQ(c.scale(0, -1, AxisRange{0, 255}), 127) << k.what;
    // Onto the full output range too: every step up the raw range goes up or stays, also
    // at the edges of the dead and saturation zones (each a multiple of 5 % of the range,
    // give or take the rounding of the fractions).
    const AxisRange full{INT32_MIN, INT32_MAX};
    int32_t previous = INT32_MIN;
    for (int k5 = 0; k5 <= 20; ++k5) {
      int64_t edge = int64_t{INT32_MIN} + (int64_t{UINT32_MAX} * k5) / 20;
      for (int64_t v = std::max<int64_t>(INT32_MIN, edge - 2048); v <= std::min<int64_t>(INT32_MAX, edge + 2048); ++v) {
        int32_t out = c.scale(0, static_cast<int32_t>(v), full);
        ASSERT_GE(out, previous) << k.what << ": raw " << v;
        previous = out;
      }
    }
    EXPECT_EQ(c.scale(0, INT32_MAX, full), INT32_MAX) << k.what;
  }
}

TEST(JoystickCalibration, AnOutputRangeSpanningThe32BitRangeKeepsItsEnds) {
  testkit::TestWorld world;
  InputState s = board(1000);
  JoystickCalibration c;
  c.load(&s, 0);  // X with a dead zone, the throttle linear
  const AxisRange full{INT32_MIN, INT32_MAX};
  for (int axis : {0, 2}) {
    EXPECT_EQ(c.scale(axis, 0, full), INT32_MIN) << axis;
    EXPECT_EQ(c.scale(axis, 1000, full), INT32_MAX) << axis;
    EXPECT_EQ(c.scale(axis, 999, full), INT32_MAX) << "in the saturation zone: " << axis;
  }
  EXPECT_EQ(c.scale(0, 500, full), -1) << "the centre";
  // A reversed range runs from its first end to its second.
  EXPECT_EQ(c.scale(2, 0, AxisRange{INT32_MAX, INT32_MIN}), INT32_MAX);
  EXPECT_EQ(c.scale(2, 1000, AxisRange{INT32_MAX, INT32_MIN}), INT32_MIN);
}

TEST(JoystickCalibration, StoredDeadZoneAndSaturationAreFractionsFrom0To1) {
  struct Case {
    uint32_t stored;
    float fraction;
  } cases[] = {{0xFFFFFFFFu, 0.0f}, {0x80000000u, 0.0f}, {30000, 1.0f}, {0x7FFFFFFFu, 1.0f}, {2500, 0.25f}};
  for (const Case& k : cases) {
    testkit::TestWorld world;
    writeDword(kJoyStickKey, "axis0deadzone", k.stored);
    writeDword(kJoyStickKey, "axis0saturation", k.stored);
    InputState s = board(1000);
    JoystickCalibration c;
    c.load(&s, 0);
    EXPECT_FLOAT_EQ(c.axis(0).deadZone, k.fraction) << k.stored;
    EXPECT_FLOAT_EQ(c.axis(0).saturation, k.fraction) << k.stored;
  }
}

}  // namespace
}  // namespace krv::input
