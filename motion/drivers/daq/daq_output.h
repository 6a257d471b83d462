// The output layer of motionDrv: six analog outputs of a data-acquisition board, the
// calibration converted to output counts.
#pragma once

#include <memory>

#include "motion/drivers/daq/analog_output_board.h"
#include "motion/drivers/output_layer.h"

namespace krv::motion {

class DaqOutput final : public OutputLayer {
 public:
  explicit DaqOutput(BoardOpener openBoard);

  // Detects the board (at least six outputs), converts the calibration and sets every
  // output to the lowest actuator position.
  int open(CalibrationRecord& record) override;
  // Channel i gets sweep_i·v_i + center_i counts, truncated toward zero.
  int write(const std::array<float, kActuators>& values) override;
  int recalibrate() override;
  int close() override;

  // Counts of the open board (maxdata + 1), 0 when none is open.
  uint32_t resolution() const;

 private:
  BoardOpener openBoard_;
  std::unique_ptr<AnalogOutputBoard> board_;
  CalibrationRecord* record_ = nullptr;
};

// The opener motionDrv uses: the Comedi device named by the setting MotionDaqDevice.
BoardOpener comediBoardFromSettings();

}  // namespace krv::motion
