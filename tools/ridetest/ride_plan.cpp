#include "tools/ridetest/ride_plan.h"

#include <algorithm>
#include <cmath>

namespace krv::ridetest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// From a to b over `span` ms, easing in and out.
double ease(double a, double b, double t, double span) { return a + (b - a) * (1 - std::cos(kPi * t / span)) / 2; }

}  // namespace

RidePlan::RidePlan(const Pose& ranges, float velMax, float accMax) : ranges_(ranges) {
  for (int axis = 0; axis < kAxes; ++axis)
    if (ranges_[axis] > 0 && std::isfinite(ranges_[axis])) order_[axisCount_++] = axis;
  // In units of the axis's range: the stretch from rest to an end (quarter q) peaks at
  // speed pi/(2q) and acceleration pi^2/(2q^2); the end-to-end stretch (2q) at the same
  // speed and half that acceleration.
  const double vel = std::max(double(velMax), 1e-9) * kLimitShare;
  const double acc = std::max(double(accMax), 1e-12) * kLimitShare;
  const double forSpeed = kPi / (2 * vel);
  const double forAcceleration = kPi / std::sqrt(2 * acc);
  quarterMs_ = uint32_t(std::ceil(std::max({double(kMinQuarterMs), forSpeed, forAcceleration})));
}

uint32_t RidePlan::durationMs() const { return uint32_t(axisCount_) * (4 * quarterMs_ + kPauseMs); }

int RidePlan::axisAt(uint32_t t) const {
  const uint32_t slot = 4 * quarterMs_ + kPauseMs;
  const uint32_t index = t / slot;
  if (index >= uint32_t(axisCount_) || t % slot >= 4 * quarterMs_) return -1;
  return order_[index];
}

Pose RidePlan::poseAt(uint32_t t) const {
  Pose pose{};
  const int axis = axisAt(t);
  if (axis < 0) return pose;
  const double q = quarterMs_;
  const double local = double(t % (4 * quarterMs_ + kPauseMs));
  double share;
  if (local < q)
    share = ease(0, 1, local, q);
  else if (local < 3 * q)
    share = ease(1, -1, local - q, 2 * q);
  else
    share = ease(-1, 0, local - 3 * q, q);
  pose[axis] = float(share * ranges_[axis]);
  return pose;
}

}  // namespace krv::ridetest
