/*
 * The stored record pointer doubles as the open flag: without it, write, recalibrate and close
 * return -1.
 */
#include "motion/drivers/none/null_output.h"

namespace krv::motion {

int NullOutput::open(CalibrationRecord& record) {
  record_ = &record;
  return 0;
}

int NullOutput::write(const std::array<float, kActuators>&) { return record_ ? 0 : -1; }

int NullOutput::recalibrate() { return record_ ? 0 : -1; }

int NullOutput::close() {
  if (!record_) return -1;
  record_ = nullptr;
  return 0;
}

}  // namespace krv::motion
