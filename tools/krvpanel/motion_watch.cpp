/*
 * Reduces each pose to its largest share of the travel range, and from that keeps the peak share,
 * whether the platform ever moved, and since when it rests.
 */
#include "tools/krvpanel/motion_watch.h"

#include <algorithm>
#include <cmath>

#include "motion/drivers/geometry.h"

namespace krv::panel {

void MotionWatch::add(uint64_t nowMs, const MotionStatus& motion) {
  if (!motion.running) return;
  // The six-crank platform has the widest travel; its range measures every kind.
  const auto& range = motion::kTravelRanges[0].range;
  double share = 0;
  for (int i = 0; i < motion::kDegreesOfFreedom; ++i)
    if (std::isfinite(motion.pose[i])) share = std::max(share, std::fabs(motion.pose[i]) / range[i]);
  largest_ = std::max(largest_, share);
  if (share > kMovedShare) moved_ = true;
  if (share <= kRestShare) {
    // Only the first reading at rest sets the time: rest from 5000 ms is settled at 6000 ms.
    if (!restSince_) restSince_ = nowMs;
  } else {
    restSince_.reset();
  }
}

bool MotionWatch::settled(uint64_t nowMs) const {
  return moved_ && restSince_ && nowMs - *restSince_ >= kSettleMs;
}

}  // namespace krv::panel
