// Watches the platform through the motion server's readings: has it moved, and has it
// come back to rest since. A session checks both: a game's round moves the platform, and
// the platform must settle once the game is over.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/krvpanel/cabinet_status.h"

namespace krv::panel {

class MotionWatch {
 public:
  // A pose beyond this share of the travel range in any degree of freedom is movement;
  // one within kRestShare of it in every degree of freedom is rest.
  static constexpr double kMovedShare = 0.10;
  static constexpr double kRestShare = 0.02;
  static constexpr uint64_t kSettleMs = 1000;  // rest this long after moving is settled

  // One reading at `nowMs` (readings of a motion server that is not running are skipped).
  void add(uint64_t nowMs, const MotionStatus& motion);

  bool moved() const { return moved_; }
  // Moved, and at rest without a break for kSettleMs since.
  bool settled(uint64_t nowMs) const;
  // The largest share of its travel any degree of freedom has reached.
  double largestShare() const { return largest_; }

 private:
  bool moved_ = false;
  double largest_ = 0;
  std::optional<uint64_t> restSince_;
};

}  // namespace krv::panel
