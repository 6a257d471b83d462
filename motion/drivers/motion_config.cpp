/*
 * Gathers the driver's settings into one MotionConfig. The platform kind is read first, because
 * its rule row decides the calibration signs and the geometry. Numbers pass through one parser
 * that answers with a fallback or a clamped value instead of an error, so a bad setting does not
 * stop the driver from opening. Nothing is cached, so each call sees the store as it is then.
 */
#include "motion/drivers/motion_config.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::motion {

const PlatformKindRule& platformKindRule(uint32_t kind) {
  for (const PlatformKindRule& r : kPlatformKinds)
    if (r.kind == kind) return r;
  // Row 1 is kind 2. The caller's own number is not changed: MotionType 9 is still reported as
  // kind 9 in the config.
  return kPlatformKinds[1];
}

float readNumberSetting(const char* key, const char* name, float min, float max, float fallback) {
  SettingValue v;
  if (readSettingValue(key, name, v) != kSettingsOk) return fallback;
  if (v.type != kSettingText) {
    platform::debugOut("MotionDriver: %s is not a text value; using %f", name, double(fallback));
    return fallback;
  }
  float parsed = 0;
  // "%f" accepts "nan" and "inf", hence the finite check. It also stops at the first character
  // that does not fit, so "0.5x" reads as 0.5.
  if (std::sscanf(v.text.c_str(), "%f", &parsed) != 1 || !std::isfinite(parsed)) {
    platform::debugOut("MotionDriver: %s \"%s\" is not a number; using %f", name, v.text.c_str(), double(fallback));
    return fallback;
  }
  if (parsed < min) return min;
  if (parsed > max) return max;
  return parsed;
}

uint32_t readPlatformKind() {
  uint32_t kind = readDword(kRootKey, "MotionType", 0);
  if (kind == 0) kind = readDword(kRootKey, "MotionFlip", 0) != 0 ? 2 : 1;
  return kind;
}

MotionCalibration readCalibration(const PlatformKindRule& rule) {
  MotionCalibration c;
  for (int i = 0; i < kActuators; ++i) {
    std::string center = "motor" + std::to_string(i) + "center";
    std::string sweep = "motor" + std::to_string(i) + "sweep";
    float cv = readNumberSetting(kCalibrationKey, center.c_str(), kMotorCenter.min, kMotorCenter.max, kMotorCenter.fallback);
    float sv = readNumberSetting(kCalibrationKey, sweep.c_str(), kMotorSweep.min, kMotorSweep.max, kMotorSweep.fallback);
    float sign = float(rule.calibrationSign[size_t(i)]);
    // With sign -1, center 0.1 and sweep 0.79 become -0.1 and -0.79, which mirrors the actuator's
    // travel.
    c.center[size_t(i)] = sign == 0 ? 0.0f : sign * cv;
    c.sweep[size_t(i)] = sign == 0 ? 0.0f : sign * sv;
  }
  return c;
}

MotionLimits readMotionLimits() {
  MotionLimits l;
  l.velMax = readNumberSetting(kRootKey, kMotionVelMax.name, kMotionVelMax.min, kMotionVelMax.max, kMotionVelMax.fallback);
  l.accMax = readNumberSetting(kRootKey, kMotionAccMax.name, kMotionAccMax.min, kMotionAccMax.max, kMotionAccMax.fallback);
  // Needs velMax first, as its upper bound. With velMax 0.0025, an absent setting yields 0.000625,
  // and so does one clamped up to the minimum, because that equals the fallback.
  float settle = readNumberSetting(kRootKey, kMotionSettleVel.name, kMotionSettleVel.min, l.velMax, kMotionSettleVel.fallback);
  // The lowest value, the default, stands for a quarter of the speed limit.
  l.settleVel = settle == kMotionSettleVel.fallback ? l.velMax / 4 : settle;
  return l;
}

MotionConfig readMotionConfig() {
  MotionConfig c;
  c.kind = readPlatformKind();
  c.rule = &platformKindRule(c.kind);
  c.calibration = readCalibration(*c.rule);
  c.geometry = c.rule->mechanism == Mechanism::SixCrank ? sixCrankGeometry() : threeCrankGeometry(c.rule->geometryKind);
  c.scale = readNumberSetting(kRootKey, kMotionScale.name, kMotionScale.min, kMotionScale.max, kMotionScale.fallback);
  c.limits = readMotionLimits();
  return c;
}

// An absent value comes back as -1, the mark for using the caller's period.
int32_t readMotionRefresh() { return int32_t(readDword(kRootKey, "MotionRefresh", uint32_t(-1))); }

bool readMotionDisable() { return readDword(kRootKey, "MotionDisable", 0) != 0; }

}  // namespace krv::motion
