// The ride test's motion: each axis of the platform in turn, slowly from rest to one end
// of its range, through to the other end and back to rest, then the next axis. Every
// stretch eases in and out (half a cosine), so speed never jumps, and its duration is
// chosen so the platform stays well inside the motion loop's speed and acceleration
// limits (MotionVelMax, MotionAccMax): the loop never has to cut the motion short.
// A pure function of time, so tests check the limits without a clock.
#pragma once

#include <array>
#include <cstdint>

namespace krv::ridetest {

inline constexpr int kAxes = 6;  // x, y, z, roll, pitch, yaw (the motion server's order)
using Pose = std::array<float, kAxes>;

// Share of each loop limit the plan may use at most (a margin for actuators that move
// more than the axis itself and for the send rule's timing).
inline constexpr float kLimitShare = 0.5f;
// The shortest time one axis takes from rest to an end (and half of its whole sweep).
inline constexpr uint32_t kMinQuarterMs = 1000;
// Rest between two axes.
inline constexpr uint32_t kPauseMs = 500;

class RidePlan {
 public:
  // ranges: each axis's travel from centre (GetRange, 0 = the axis is absent); velMax per
  // ms and accMax per ms squared, in actuator command units (the loop's limits).
  RidePlan(const Pose& ranges, float velMax, float accMax);

  // Time from rest to one end of an axis; a whole axis takes four of these.
  uint32_t quarterMs() const { return quarterMs_; }
  uint32_t durationMs() const;
  // The pose t ms after the start; all zero before, between axes and after the end.
  Pose poseAt(uint32_t t) const;
  // The axis moving at t, -1 when none.
  int axisAt(uint32_t t) const;
  int axesMoving() const { return axisCount_; }

 private:
  Pose ranges_;
  std::array<int, kAxes> order_{};  // the axes with a range, in order
  int axisCount_ = 0;
  uint32_t quarterMs_ = kMinQuarterMs;
};

}  // namespace krv::ridetest
