// Axis calibration and scaling: each of X, Y and throttle is mapped from its calibrated
// raw range onto the output range a game asks for, with a dead zone around the centre and
// saturation at the ends. Stored under Software\Korvane\JoyStick.
#pragma once

#include <array>
#include <cstdint>

#include "input/drivers/input_driver.h"

namespace krv::input {

inline constexpr int kJoyAxes = 3;  // KRVJOY_NUMAXIS
inline constexpr const char* kJoyStickKey = "Software\\Korvane\\JoyStick";

struct AxisCalibration {
  int32_t center = 127;
  int32_t min = 0;
  int32_t max = 255;
  float deadZone = 0.1f;
  float saturation = 0.1f;
  int32_t calibrate = 1;
};

struct AxisRange {
  int32_t min = 0;
  int32_t max = 255;
};

class JoystickCalibration {
 public:
  // Loading: defaults from the driver's raw ranges (or 0..255 without a driver), the
  // ControlType adjustments, then the stored values.
  void load(const InputState* driver, uint32_t controlType);
  // Writes ctr (with a dead zone), max and min of every axis whose calibrate flag is set.
  void save() const;

  const AxisCalibration& axis(int i) const { return axes_[i]; }
  // _SetCalibration: min/max (and the centre when the axis has a dead zone), only when the
  // calibrate flag is set.
  void set(int i, int32_t min, int32_t max, int32_t center);
  // _Calibrate: widens min/max to include the value (when the calibrate flag is set).
  void widen(int i, int32_t value);

  // Maps raw value v of axis i onto the output range.
  int32_t scale(int i, int32_t v, AxisRange out) const;

 private:
  void readStored();
  std::array<AxisCalibration, kJoyAxes> axes_{};
};

}  // namespace krv::input
