// The output layer at the end of the motion driver: six normalised actuator values
// (-1 lowest .. +1) to hardware outputs. motionDrv drives an analog-output board,
// mdi_none nothing.
//
// Calls: open -> (write | recalibrate)* -> close. write and recalibrate fail before open
// and after close. The driver serialises every call; the layer has no lock of its own.
#pragma once

#include <array>

#include "motion/drivers/motion_config.h"

namespace krv::motion {

// The calibration record shared by the driver and its output layer: the driver fills
// the fractions from the settings, the layer converts them in place to output units
// at open and at every recalibrate.
using CalibrationRecord = MotionCalibration;

class OutputLayer {
 public:
  virtual ~OutputLayer() = default;
  OutputLayer() = default;
  OutputLayer(const OutputLayer&) = delete;
  OutputLayer& operator=(const OutputLayer&) = delete;

  // Prepares the hardware, keeps the record and converts it. 0 or -1.
  virtual int open(CalibrationRecord& record) = 0;
  // Outputs six normalised values. 0 or -1.
  virtual int write(const std::array<float, kActuators>& values) = 0;
  // Converts the record's fractions again (after the driver re-read them). 0 or -1.
  virtual int recalibrate() = 0;
  // Forgets the record. 0 or -1.
  virtual int close() = 0;
};

}  // namespace krv::motion
