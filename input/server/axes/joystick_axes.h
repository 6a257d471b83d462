// The three axes a game reads (X, Y, throttle): the calibration, the output range each
// axis is scaled onto (SetJoyRange), and the rule that the axes give their calibrated
// centres until one of them has moved once (a board that starts off-centre does not
// steer the game). In raw mode (calibration) the raw values go out unscaled. The object
// lock guards it.
#pragma once

#include <array>
#include <cstdint>

#include "input/drivers/input_driver.h"
#include "input/server/axes/joystick_calibration.h"

namespace krv::input {

using AxisValues = std::array<int32_t, kJoyAxes>;

class JoystickAxes {
 public:
  // At every settings load: the calibration from the driver's raw ranges (nullptr
  // without a driver), the ControlType and the stored values.
  void load(const InputState* driver, uint32_t controlType) { calibration_.load(driver, controlType); }
  // The output ranges back to the driver's raw ranges (0..255 without a driver).
  void resetOutputRanges(const InputState* driver);

  // The axes of a polled record; `previousAxes` are the axes before that poll.
  AxisValues read(const InputState& record, const std::array<int32_t, kMaxAxes>& previousAxes, bool normalMode);
  // The axes without a driver: X and Y at their centres, the throttle at 127.
  AxisValues withoutDriver(bool normalMode) const;
  // The throttle's calibrated minimum and maximum on its output range.
  int32_t throttleAtMin() const;
  int32_t throttleAtMax() const;

  // The service and range operations; false for an axis outside 0..2.
  bool setRange(int32_t axis, int32_t min, int32_t max);
  bool range(int32_t axis, int32_t& min, int32_t& max) const;
  bool calibrate(int32_t axis, int32_t ival, int32_t& scaled);
  bool calibration(int32_t axis, int32_t& min, int32_t& max, int32_t& center) const;
  bool setCalibration(int32_t axis, int32_t min, int32_t max, int32_t center);
  void saveCalibration() const { calibration_.save(); }

 private:
  JoystickCalibration calibration_;
  std::array<AxisRange, kJoyAxes> outputRanges_{};
  bool axisMoved_ = false;
};

}  // namespace krv::input
