// The output layer of mdi_none: accepts everything and drives nothing.
#pragma once

#include <memory>

#include "motion/drivers/output_layer.h"

namespace krv::motion {

class NullOutput final : public OutputLayer {
 public:
  int open(CalibrationRecord& record) override;
  int write(const std::array<float, kActuators>& values) override;
  int recalibrate() override;
  int close() override;

 private:
  CalibrationRecord* record_ = nullptr;
};

}  // namespace krv::motion
