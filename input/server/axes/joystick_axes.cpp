/*
 * Turns a polled record into the three axis values and serves the range and calibration operations
 * from the same state. In normal mode each raw value is scaled through the calibration onto its
 * axis's output range; in raw mode it goes out as it is. Operations that take an axis index check
 * it first and leave their out parameters alone when they return false.
 */
#include "input/server/axes/joystick_axes.h"

#include <algorithm>

#include "input/input_interface.h"

namespace krv::input {
namespace {

bool validAxis(int32_t axis) { return axis >= 0 && axis < kJoyAxes; }

}  // namespace

void JoystickAxes::resetOutputRanges(const InputState* driver) {
  for (int i = 0; i < kJoyAxes; ++i)
    outputRanges_[i] = driver ? AxisRange{driver->axisMin[i], driver->axisMax[i]} : AxisRange{0, 255};
}

AxisValues JoystickAxes::read(const InputState& record, const std::array<int32_t, kMaxAxes>& previousAxes,
                              bool normalMode) {
  // One changed count on one axis releases all three, and neither a settings load nor a range
  // reset clears the flag again.
  if (!axisMoved_) {
    int axes = std::clamp(record.numAxes, 0, kJoyAxes);
    for (int i = 0; i < axes; ++i)
      if (record.axis[i] != previousAxes[i]) axisMoved_ = true;
  }
  AxisValues out{};
  for (int i = 0; i < kJoyAxes; ++i) {
    int32_t raw = axisMoved_ ? record.axis[i] : calibration_.axis(i).center;
    out[i] = normalMode ? calibration_.scale(i, raw, outputRanges_[i]) : raw;
  }
  return out;
}

AxisValues JoystickAxes::withoutDriver(bool normalMode) const {
  const AxisCalibration& x = calibration_.axis(0);
  const AxisCalibration& y = calibration_.axis(1);
  // The throttle takes a literal 127 because its centre without a driver is its minimum, 0; on the
  // default calibration and output 0..255 it scales to 126.
  return {normalMode ? calibration_.scale(0, x.center, outputRanges_[0]) : x.center,
          normalMode ? calibration_.scale(1, y.center, outputRanges_[1]) : y.center,
          normalMode ? calibration_.scale(2, 127, outputRanges_[2]) : 127};
}

int32_t JoystickAxes::throttleAtMin() const {
  return calibration_.scale(KRVJOY_THROTTLE, calibration_.axis(KRVJOY_THROTTLE).min, outputRanges_[KRVJOY_THROTTLE]);
}

int32_t JoystickAxes::throttleAtMax() const {
  return calibration_.scale(KRVJOY_THROTTLE, calibration_.axis(KRVJOY_THROTTLE).max, outputRanges_[KRVJOY_THROTTLE]);
}

bool JoystickAxes::setRange(int32_t axis, int32_t min, int32_t max) {
  if (!validAxis(axis)) return false;
  outputRanges_[axis] = AxisRange{min, max};
  return true;
}

bool JoystickAxes::range(int32_t axis, int32_t& min, int32_t& max) const {
  if (!validAxis(axis)) return false;
  min = outputRanges_[axis].min;
  max = outputRanges_[axis].max;
  return true;
}

bool JoystickAxes::calibrate(int32_t axis, int32_t ival, int32_t& scaled) {
  if (!validAxis(axis)) return false;
  // Widening comes first, so 300 on an axis of 0..255 raises the maximum to 300 and is then scaled
  // against it.
  calibration_.widen(axis, ival);
  scaled = calibration_.scale(axis, ival, outputRanges_[axis]);
  return true;
}

bool JoystickAxes::calibration(int32_t axis, int32_t& min, int32_t& max, int32_t& center) const {
  if (!validAxis(axis)) return false;
  const AxisCalibration& a = calibration_.axis(axis);
  min = a.min;
  max = a.max;
  center = a.center;
  return true;
}

bool JoystickAxes::setCalibration(int32_t axis, int32_t min, int32_t max, int32_t center) {
  if (!validAxis(axis)) return false;
  calibration_.set(axis, min, max, center);
  return true;
}

}  // namespace krv::input
