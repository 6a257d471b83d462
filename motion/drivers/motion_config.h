// The motion driver's configuration, read from the settings store at open and on
// KRV_MOTION_REFRESH: platform kind, geometry, calibration, scale and motion limits.
#pragma once

#include <array>
#include <cstdint>

#include "motion/drivers/geometry.h"

namespace krv::motion {

inline constexpr const char* kCalibrationKey = "Software\\Korvane\\Motion";

// Text settings parsed as numbers and clamped to their range.
struct NumberSetting {
  const char* name;
  float min;
  float max;  // MotionSettleVel is further bounded by MotionVelMax
  float fallback;
};

inline constexpr NumberSetting kMotionScale{"MotionScale", 0.0f, 1.0f, 1.0f};
inline constexpr NumberSetting kMotionVelMax{"MotionVelMax", 0.00001f, 0.01f, 0.0025f};
inline constexpr NumberSetting kMotionAccMax{"MotionAccMax", 0.000001f, 0.001f, 0.0005f};
inline constexpr NumberSetting kMotionSettleVel{"MotionSettleVel", 0.00001f, 0.01f, 0.00001f};
// Per actuator under kCalibrationKey: "motor<i>center" and "motor<i>sweep".
inline constexpr NumberSetting kMotorCenter{"motor0center", -1.0f, 1.0f, 0.0f};
inline constexpr NumberSetting kMotorSweep{"motor0sweep", 0.0f, 1.0f, 0.79f};

// One row per platform kind: actuators, geometry, calibration signs (+1 as stored,
// -1 negated, 0 forced to 0) and the pose rules.
struct PlatformKindRule {
  uint32_t kind;
  int actuators;
  Mechanism mechanism;
  int geometryKind;  // 0 = six-crank table, 4 = small three-crank, 5 = large three-crank
  std::array<int8_t, 6> calibrationSign;
  bool poseNegated;             // x, y, roll and pitch negated before use
  bool poseNegatedInNullDriver;  // the same rule as it stands in mdi_none
  bool translationToTilt;       // translation becomes tilt, yaw follows roll and pitch
};

inline constexpr std::array<PlatformKindRule, 5> kPlatformKinds{{
    // kind act mechanism              geo  signs of actuators 0..5    neg    neg(none) tilt
    {1, 6, Mechanism::SixCrank, 0, {1, 1, 1, 1, 1, 1}, false, false, false},
    {2, 6, Mechanism::SixCrank, 0, {1, -1, 1, -1, 1, -1}, false, false, false},  // and any other value
    {3, 6, Mechanism::SixCrank, 0, {1, -1, 1, -1, 1, -1}, true, true, false},
    {4, 3, Mechanism::ThreeCrank, 4, {-1, 1, -1, 0, 0, 0}, false, false, true},
    {5, 3, Mechanism::ThreeCrank, 5, {-1, -1, -1, 0, 0, 0}, false, true, true},
}};

// The row for a final MotionType value (kind 2 for every value without a row of its own).
const PlatformKindRule& platformKindRule(uint32_t kind);

// Center and sweep of each actuator as fractions of the output half-scale, signs applied.
struct MotionCalibration {
  std::array<float, kActuators> center{};
  std::array<float, kActuators> sweep{};
};

// Limits in command units per millisecond (and per millisecond squared).
struct MotionLimits {
  float velMax = kMotionVelMax.fallback;
  float accMax = kMotionAccMax.fallback;
  float settleVel = kMotionVelMax.fallback / 4;
};

struct MotionConfig {
  uint32_t kind = 1;  // the final MotionType value
  const PlatformKindRule* rule = &kPlatformKinds[0];
  Geometry geometry;
  MotionCalibration calibration;
  float scale = 1.0f;
  MotionLimits limits;
};

// Kind: MotionType, or when that is 0, MotionFlip chooses 2 (nonzero) or 1.
uint32_t readPlatformKind();
MotionCalibration readCalibration(const PlatformKindRule& rule);
MotionLimits readMotionLimits();
MotionConfig readMotionConfig();

// MotionRefresh: the loop period in ms; negative = use the caller's period, 0 = no loop.
int32_t readMotionRefresh();
bool readMotionDisable();

// A number setting: text parsed with "%f", clamped to [min, max]; the fallback when
// absent, not text, not a number or not finite.
float readNumberSetting(const char* key, const char* name, float min, float max, float fallback);

}  // namespace krv::motion
