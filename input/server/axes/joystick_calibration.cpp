/*
 * Keeps each axis's raw range, centre, dead zone and saturation and maps raw values through them
 * onto an output range. Loading with a driver layers its raw ranges, the control type's defaults
 * and the stored settings, in that order, then replaces ranges that are empty or reversed. The
 * dead zone also selects the mode: zero makes an axis linear over its whole range, anything else
 * splits it into two halves around the centre.
 */
#include "input/server/axes/joystick_calibration.h"

#include <algorithm>
#include <string>

#include "common/settings.h"

namespace krv::input {
namespace {

std::string valueName(int axis, const char* suffix) { return "axis" + std::to_string(axis) + suffix; }

bool readDwordValue(const std::string& name, uint32_t& out) {
  return readSetting(kJoyStickKey, name.c_str(), nullptr, &out) == kSettingsOk;
}

// min + (max - min) / 2 without overflow, for a range as wide as the 32-bit range.
int32_t middle(int32_t min, int32_t max) { return static_cast<int32_t>(min + (int64_t{max} - min) / 2); }

// A stored dead zone or saturation (units of 0.0001) as a fraction of the half range.
float storedFraction(uint32_t v) {
  // A stored 1000 becomes 0.1; the signed cast turns 0xFFFFFFFF into -1, which clamps to 0.
  return std::clamp(static_cast<float>(static_cast<int32_t>(v) * 0.0001), 0.0f, 1.0f);
}

}  // namespace

void JoystickCalibration::load(const InputState* driver, uint32_t controlType) {
  if (!driver) {
    // X and Y centred with a dead zone; the throttle linear from its minimum.
    for (int i = 0; i < kJoyAxes; ++i) axes_[i] = AxisCalibration{i == 2 ? 0 : 127, 0, 255, i == 2 ? 0.0f : 0.1f, 0.1f, 1};
    return;
  }
  for (int i = 0; i < kJoyAxes; ++i) {
    AxisCalibration& a = axes_[i];
    a.min = driver->axisMin[i];
    a.max = driver->axisMax[i];
    a.center = middle(a.min, a.max);
    a.calibrate = 1;
    a.deadZone = 0.1f;
    a.saturation = 0.1f;
  }
  if (controlType == 1) {
    axes_[0].deadZone = 0;
    axes_[1].center = axes_[1].min;
    axes_[1].deadZone = 0;
    axes_[2].center = axes_[2].min;
    axes_[2].deadZone = 0;
  } else if (controlType == 2) {
    axes_[0].deadZone = 0;
    axes_[1].deadZone = 0;
  } else {
    axes_[2].center = axes_[2].min;
    axes_[2].deadZone = 0;
  }
  // The dead zones must be set by now: reading uses them to decide whether a stored centre applies
  // or the minimum serves as centre.
  readStored();
  // Reading may have moved the centre of an axis without a dead zone to its minimum; X and Y go
  // back to mid-range, 127 for 0..255, since the centre is what goes out before the first
  // movement.
  if (controlType == 2) {
    for (int i = 0; i < 2; ++i)
      if (axes_[i].deadZone == 0) axes_[i].center = middle(axes_[i].min, axes_[i].max);
  }
  for (int i = 0; i < kJoyAxes; ++i) {
    AxisCalibration& a = axes_[i];
    if (a.min < a.max) continue;
    a.min = driver->axisMin[i];
    a.max = driver->axisMax[i];
    a.center = a.deadZone != 0 ? middle(a.min, a.max) : a.min;
  }
}

void JoystickCalibration::readStored() {
  bool olderFound = false;
  for (int i = 0; i < kJoyAxes; ++i) {
    AxisCalibration& a = axes_[i];
    uint32_t packed = 0;
    if (readDwordValue(valueName(i, ""), packed)) {
      olderFound = true;
      // One packed value holds three bytes: 0x007F00FF gives maximum 255, minimum 0 and centre
      // 127.
      a.max = static_cast<int32_t>(packed & 0xFF);
      a.min = static_cast<int32_t>((packed >> 8) & 0xFF);
      a.center = static_cast<int32_t>((packed >> 16) & 0xFF);
      continue;
    }
    uint32_t v = 0;
    if (readDwordValue(valueName(i, "calibrate"), v)) a.calibrate = static_cast<int32_t>(v);
    if (readDwordValue(valueName(i, "deadzone"), v)) a.deadZone = storedFraction(v);
    if (readDwordValue(valueName(i, "saturation"), v)) a.saturation = storedFraction(v);
    if (a.calibrate) {
      if (readDwordValue(valueName(i, "min"), v)) a.min = static_cast<int32_t>(v);
      if (readDwordValue(valueName(i, "max"), v)) a.max = static_cast<int32_t>(v);
      if (a.deadZone != 0) {
        if (readDwordValue(valueName(i, "ctr"), v)) a.center = static_cast<int32_t>(v);
      } else {
        a.center = a.min;
      }
    }
  }
  if (olderFound) {
    // The separate values are written before the packed ones are deleted, so an interruption in
    // between leaves the packed ones to be read again.
    save();
    for (int i = 0; i < kJoyAxes; ++i) deleteSetting(kJoyStickKey, valueName(i, "").c_str());
  }
}

void JoystickCalibration::save() const {
  for (int i = 0; i < kJoyAxes; ++i) {
    const AxisCalibration& a = axes_[i];
    if (!a.calibrate) continue;
    // Without a dead zone no centre is stored, as reading derives it from the minimum.
    if (a.deadZone != 0) writeDword(kJoyStickKey, valueName(i, "ctr").c_str(), static_cast<uint32_t>(a.center));
    writeDword(kJoyStickKey, valueName(i, "max").c_str(), static_cast<uint32_t>(a.max));
    writeDword(kJoyStickKey, valueName(i, "min").c_str(), static_cast<uint32_t>(a.min));
  }
}

void JoystickCalibration::set(int i, int32_t min, int32_t max, int32_t center) {
  AxisCalibration& a = axes_[i];
  if (!a.calibrate) return;
  a.min = min;
  a.max = max;
  if (a.deadZone != 0) a.center = center;
}

void JoystickCalibration::widen(int i, int32_t value) {
  AxisCalibration& a = axes_[i];
  if (!a.calibrate) return;
  if (value < a.min) a.min = value;
  if (value > a.max) a.max = value;
}

int32_t JoystickCalibration::scale(int i, int32_t v, AxisRange out) const {
  const AxisCalibration& a = axes_[i];
  const int64_t MIN = a.min, MAX = a.max, C = a.center;
  const int64_t OMIN = out.min, OMAX = out.max;
  const int64_t R = OMAX - OMIN;
  // For a reversed output 255..0, R is -255 and H is -128, so the centre lands on 127 just as for
  // 0..255.
  const int64_t H = (R >= 0 ? R / 2 : -((-R + 1) / 2));  // rounded down
  if (MAX <= MIN) return out.min;
  int64_t x = v < MIN ? MIN : (v > MAX ? MAX : v);
  // Products and quotients in single precision, as the stored fractions are floats;
  // every cut goes toward zero.
  auto t = [](float d) { return static_cast<int64_t>(d); };
  auto f = [](int64_t n) { return static_cast<float>(n); };
  int64_t r;
  if (a.deadZone == 0) {
    // Half the saturation is cut from each end: 0..255 with 0.1 gives s = 12 and W = 231, so 12
    // and below give OMIN, 243 and above OMAX.
    int64_t s = t(f(MAX - MIN) * a.saturation) / 2;
    if (s < 0) s = 0;
    int64_t W = MAX - MIN - 2 * s;
    if (x <= MIN + s || W <= 0)
      r = OMIN;
    else if (x >= MAX - s)
      r = OMAX;
    else
      r = OMIN + t(f(x - s - MIN) / f(W) * f(R));
  } else if (x < C) {
    int64_t L = C - MIN;
    int64_t sL = t(f(L) * a.saturation);
    int64_t e = C - t(f(L) * a.deadZone);
    // These two tests keep the divisor below positive. With range 0..255, centre 127 and both
    // fractions 0.1, sL is 12 and e is 115, so 64 gives 127 - 62 = 65 on output 0..255.
    if (x >= e || e <= MIN)
      r = OMIN + H;
    else if (x <= MIN + sL || MIN + sL >= e)
      r = OMIN;
    else
      r = OMIN + H - t(f(e - x) / f(e - sL - MIN) * f(H));
  } else {
    int64_t U = MAX - C;
    int64_t sU = t(f(U) * a.saturation);
    int64_t e = C + t(f(U) * a.deadZone);
    // With the same settings sU is 12 and e is 139, so 200 gives 128 + 74 = 202.
    if (x <= e || e >= MAX)
      r = OMIN + H;
    else if (x >= MAX - sU || MAX - sU <= e)
      r = OMAX;
    else
      r = OMAX - H + t(f(x - e) / f(MAX - e - sU) * f(H));
  }
  // In single precision a quotient just below 1 can round to 1 and a product past the
  // range it scales: the result never leaves the output range.
  return static_cast<int32_t>(std::clamp(r, std::min(OMIN, OMAX), std::max(OMIN, OMAX)));
}

}  // namespace krv::input
