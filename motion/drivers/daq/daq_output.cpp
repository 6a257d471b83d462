/*
 * Turns actuator values from -1 to 1 into output counts and sends them to the board. Opening gets
 * a board from the opener, keeps a pointer to the caller's calibration record and converts that
 * record in place from half-scale fractions to counts, which write then uses. The caller must
 * therefore keep the record alive until close and refill it with fractions before each
 * recalibrate. There is no locking here, so callers must serialise the calls.
 */
#include "motion/drivers/daq/daq_output.h"

#include <cmath>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::motion {

DaqOutput::DaqOutput(BoardOpener openBoard) : openBoard_(std::move(openBoard)) {}

int DaqOutput::open(CalibrationRecord& record) {
  std::string error;
  board_ = openBoard_ ? openBoard_(&error) : nullptr;
  if (!board_) {
    platform::debugOut("MotionDriver: no analog-output board (%s)", error.c_str());
    return -1;
  }
  if (board_->channels() < kActuators) {
    platform::debugOut("MotionDriver: the analog-output board has %d outputs, %d needed", board_->channels(), kActuators);
    board_.reset();
    return -1;
  }
  record_ = &record;
  recalibrate();
  std::array<float, kActuators> lowest;
  lowest.fill(-1.0f);
  // A failed first write is only logged; the open still succeeds.
  if (write(lowest) != 0) platform::debugOut("MotionDriver: the initial output to the lowest position failed");
  return 0;
}

uint32_t DaqOutput::resolution() const { return board_ ? board_->maxdata() + 1 : 0; }

int DaqOutput::recalibrate() {
  if (!record_ || !board_) return -1;
  const float resolution = float(double(board_->maxdata()) + 1.0);
  const float half = resolution / 2;
  const float max = resolution - 1;
  for (int i = 0; i < kActuators; ++i) {
    // With maxdata 65535, half is 32768: center 0 becomes 32768 and sweep 0.79 about 25886.7.
    float center = (record_->center[size_t(i)] + 1) * half;
    float sweep = record_->sweep[size_t(i)] * half;
    // A center of +1 would be one count past the board's range.
    if (center > max) center = max;
    // The four checks shrink the sweep until both ends fit, and keep its sign. Center 49152 with
    // sweep 25886.7 would reach 75038, so the sweep becomes 16383; a sweep of -25886.7 becomes
    // -16383.
    if (center + sweep > max) sweep = max - center;
    if (center - sweep > max) sweep = center - max;
    if (center - sweep < 0) sweep = center;
    if (center + sweep < 0) sweep = -center;
    record_->center[size_t(i)] = center;
    record_->sweep[size_t(i)] = sweep;
  }
  return 0;
}

int DaqOutput::write(const std::array<float, kActuators>& values) {
  if (!record_ || !board_) return -1;
  const double max = double(board_->maxdata());
  for (int i = 0; i < kActuators; ++i) {
    double count = std::trunc(double(record_->sweep[size_t(i)] * values[size_t(i)] + record_->center[size_t(i)]));
    // Written as a negation so that NaN also becomes 0, since converting NaN to an integer is
    // undefined.
    if (!(count >= 0)) count = 0;
    if (count > max) count = max;
    // Stops at the first failure; channels before it already have their new counts.
    if (board_->write(i, uint32_t(count)) != 0) return -1;
  }
  return 0;
}

int DaqOutput::close() {
  record_ = nullptr;
  board_.reset();
  return 0;
}

BoardOpener comediBoardFromSettings() {
  return [](std::string* error) {
    // Read when the opener runs, so a changed setting takes effect at the next open.
    std::string device = readText(kRootKey, "MotionDaqDevice", kDefaultDaqDevice);
    return openComediBoard(device, error);
  };
}

}  // namespace krv::motion
