// Configuration from the settings: platform kinds and their sign rules, number
// settings with their ranges, the settle-speed rule.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "motion/drivers/motion_config.h"

using namespace krv::motion;
using krv::kRootKey;
using krv::testkit::TestWorld;

// A nonzero MotionType wins outright, so type 1 with flip 1 stays kind 1. With the type absent or
// 0 the flip decides: 0 or absent gives kind 1, and a nonzero flip, 7 as well as 1, gives kind 2.
TEST(MotionConfig, KindComesFromMotionTypeOrElseFromMotionFlip) {
  struct Case {
    int type;  // -1: absent
    int flip;  // -1: absent
    uint32_t kind;
  } cases[] = {{-1, -1, 1}, {0, 0, 1}, {0, 1, 2}, {0, 7, 2}, {3, 1, 3}, {4, 0, 4}, {5, 0, 5}, {1, 1, 1}};
  for (const Case& c : cases) {
    // The world is made anew for each case because -1 means the setting must be absent, not left
    // over from the case before.
    TestWorld world;
    if (c.type >= 0) krv::writeDword(kRootKey, "MotionType", uint32_t(c.type));
    if (c.flip >= 0) krv::writeDword(kRootKey, "MotionFlip", uint32_t(c.flip));
    EXPECT_EQ(readPlatformKind(), c.kind) << "MotionType " << c.type << " MotionFlip " << c.flip;
  }
}

// The lookup has to return a usable rule for whatever number the settings hold, so the probes run
// from the first number past the known kinds up to the largest 32-bit value.
TEST(MotionConfig, KindsWithoutARowOfTheirOwnBehaveAsKindTwo) {
  for (uint32_t kind : {2u, 6u, 99u, 0xFFFFFFFFu}) {
    const PlatformKindRule& r = platformKindRule(kind);
    EXPECT_EQ(r.kind, 2u) << kind;
    EXPECT_EQ(r.actuators, 6);
  }
  EXPECT_EQ(platformKindRule(4).actuators, 3);
  EXPECT_EQ(platformKindRule(5).mechanism, Mechanism::ThreeCrank);
}

TEST(MotionConfig, CalibrationSignsFollowThePlatformKind) {
  struct Case {
    uint32_t kind;
    std::array<float, 6> sign;
  } cases[] = {
      {1, {1, 1, 1, 1, 1, 1}},  {2, {1, -1, 1, -1, 1, -1}}, {9, {1, -1, 1, -1, 1, -1}},
      {3, {1, -1, 1, -1, 1, -1}}, {4, {-1, 1, -1, 0, 0, 0}}, {5, {-1, -1, -1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestWorld world;
    for (int i = 0; i < 6; ++i) {
      krv::writeText(kCalibrationKey, ("motor" + std::to_string(i) + "center").c_str(), "0.25");
      krv::writeText(kCalibrationKey, ("motor" + std::to_string(i) + "sweep").c_str(), "0.5");
    }
    krv::writeDword(kRootKey, "MotionType", c.kind);
    MotionConfig config = readMotionConfig();
    for (int i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(config.calibration.center[size_t(i)], 0.25f * c.sign[size_t(i)]) << "kind " << c.kind << " actuator " << i;
      EXPECT_FLOAT_EQ(config.calibration.sweep[size_t(i)], 0.5f * c.sign[size_t(i)]) << "kind " << c.kind << " actuator " << i;
    }
  }
}

TEST(MotionConfig, CalibrationDefaultsAndClampsPerActuator) {
  TestWorld world;
  // Kind 1 has sign +1 throughout, so the clamped values show up unchanged: center is limited to
  // -1 .. 1 and sweep to 0 .. 1.
  krv::writeDword(kRootKey, "MotionType", 1);
  krv::writeText(kCalibrationKey, "motor2center", "1.7");
  krv::writeText(kCalibrationKey, "motor3center", "-4");
  krv::writeText(kCalibrationKey, "motor4sweep", "1.5");
  krv::writeText(kCalibrationKey, "motor5sweep", "-0.2");
  MotionCalibration c = readMotionConfig().calibration;
  EXPECT_FLOAT_EQ(c.center[0], 0.0f);
  EXPECT_FLOAT_EQ(c.sweep[0], 0.79f);
  EXPECT_FLOAT_EQ(c.center[2], 1.0f);
  EXPECT_FLOAT_EQ(c.center[3], -1.0f);
  EXPECT_FLOAT_EQ(c.sweep[4], 1.0f);
  EXPECT_FLOAT_EQ(c.sweep[5], 0.0f);
}

// Two kinds of bad input are told apart. A finite number outside the range goes to the nearest
// limit, so MotionVelMax 1 becomes 0.01, while text that is no finite number gives the default, so
// "inf" becomes 0.0025 and not the upper limit.
TEST(MotionConfig, NumberSettingsAreParsedAndClampedToTheirRanges) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: absent
    float expected;
  } cases[] = {
      {"MotionScale", nullptr, 1.0f},        {"MotionScale", "0.5", 0.5f},      {"MotionScale", "2.5", 1.0f},
      {"MotionScale", "-1", 0.0f},           {"MotionVelMax", nullptr, 0.0025f}, {"MotionVelMax", "1", 0.01f},
      {"MotionVelMax", "0", 0.00001f},       {"MotionVelMax", "0.004", 0.004f},  {"MotionAccMax", nullptr, 0.0005f},
      {"MotionAccMax", "0.5", 0.001f},       {"MotionAccMax", "0", 0.000001f},   {"MotionVelMax", "fast", 0.0025f},
      {"MotionVelMax", "nan", 0.0025f},      {"MotionVelMax", "inf", 0.0025f},
  };
  for (const Case& c : cases) {
    TestWorld world;
    if (c.text) krv::writeText(kRootKey, c.name, c.text);
    MotionConfig config = readMotionConfig();
    float got = std::string(c.name) == "MotionScale"    ? config.scale
                : std::string(c.name) == "MotionVelMax" ? config.limits.velMax
                                                        : config.limits.accMax;
    EXPECT_FLOAT_EQ(got, c.expected) << c.name << " = " << (c.text ? c.text : "(absent)");
  }
}

// Number settings are taken from text only; a dword of the same name must neither be converted nor
// have its bits reinterpreted as a float.
TEST(MotionConfig, ANumberStoredAsDwordIsIgnored) {
  TestWorld world;
  krv::writeDword(kRootKey, "MotionVelMax", 0x7FC00000u);  // the bits of a NaN
  EXPECT_FLOAT_EQ(readMotionLimits().velMax, 0.0025f);
}

// With the default limit of 0.0025 the quarter is 0.000625, and settings of 0 and 0.00001 end
// there too. A larger setting is kept up to the speed limit: 0.003 under a limit of 0.002 becomes
// 0.002.
TEST(MotionConfig, SettleSpeedDefaultIsAQuarterOfTheSpeedLimitAndItIsCappedByIt) {
  struct Case {
    const char* velMax;  // nullptr: absent
    const char* settle;
    float expected;
  } cases[] = {
      {nullptr, nullptr, 0.0025f / 4}, {"0.004", nullptr, 0.001f},  {nullptr, "0.00001", 0.0025f / 4},
      {nullptr, "0.001", 0.001f},      {nullptr, "0.5", 0.0025f},   {"0.002", "0.003", 0.002f},
      {nullptr, "0", 0.0025f / 4},
  };
  for (const Case& c : cases) {
    TestWorld world;
    if (c.velMax) krv::writeText(kRootKey, "MotionVelMax", c.velMax);
    if (c.settle) krv::writeText(kRootKey, "MotionSettleVel", c.settle);
    EXPECT_FLOAT_EQ(readMotionLimits().settleVel, c.expected)
        << "MotionVelMax " << (c.velMax ? c.velMax : "-") << " MotionSettleVel " << (c.settle ? c.settle : "-");
  }
}

TEST(MotionConfig, RefreshPeriodAndDisableDefaults) {
  TestWorld world;
  // Absent reads as -1, which stays distinct from a stored 0: the first leaves the period to the
  // caller of initMotion, the second means running without a loop.
  EXPECT_EQ(readMotionRefresh(), -1);
  EXPECT_FALSE(readMotionDisable());
  krv::writeDword(kRootKey, "MotionRefresh", 0);
  krv::writeDword(kRootKey, "MotionDisable", 1);
  EXPECT_EQ(readMotionRefresh(), 0);
  EXPECT_TRUE(readMotionDisable());
}
