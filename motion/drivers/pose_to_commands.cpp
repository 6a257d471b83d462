/*
 * Turns a platform pose into normalised actuator commands by inverse kinematics. The pose passes
 * through the sign rule, the three-crank substitution and the clamp, then goes back to the caller,
 * who therefore reads the pose the commands were computed from. A rotation matrix and a
 * translation then place the geometry's points, and one of two crank solvers turns each remaining
 * offset into an angle, which is scaled to a command.
 */
#include "motion/drivers/pose_to_commands.h"

#include <algorithm>
#include <cmath>

namespace krv::motion {

std::array<double, 9> rotationMatrix(double roll, double pitch, double yaw) {
  const double sf = std::sin(roll), cf = std::cos(roll);
  const double st = std::sin(pitch), ct = std::cos(pitch);
  const double sp = std::sin(yaw), cp = std::cos(yaw);
  return {ct * cp, sf * st * cp - cf * sp, cf * st * cp + sf * sp,  //
          ct * sp, sf * st * sp + cf * cp, cf * st * sp - sf * cp,  //
          -st,     sf * ct,                cf * ct};
}

namespace {

// Law of cosines in the horizontal plane: the crank, the rod's horizontal extent v and the offset
// h form a triangle, and beta is its angle between crank and h.
double sixCrankAngle(const Geometry& g, int i, const std::array<double, 3>& d) {
  const double h = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double c = std::acos((d[1] * g.u[size_t(i)][1] + d[0] * g.u[size_t(i)][0]) / h);
  // A vertical offset longer than the rod makes this root NaN. NaN fails both comparisons below,
  // so the returned angle is NaN as well.
  const double v = std::sqrt(g.rod * g.rod - d[2] * d[2]);
  const double w = (h * h + g.crank * g.crank - v * v) / (2 * h * g.crank);
  const double beta = w > 1 ? 0.0 : w < -1 ? kCrankPi : std::acos(w);
  return c - beta;
}

// Solves the triangle in space instead of in the plane. reach is written only when the triangle
// cannot close, so it must arrive as 0. With crank 1, rod 2 and distance 4, w is 13 / 8, so alpha
// becomes 0 and reach 1.
double threeCrankAngle(const Geometry& g, const std::array<double, 3>& d, int32_t& reach) {
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double c = -std::asin(d[2] / l);
  const double w = (g.crank * g.crank + l * l - g.rod * g.rod) / (2 * g.crank * l);
  double alpha;
  if (w > 1) {
    alpha = 0;
    reach = 1;
  } else if (w < -1) {
    alpha = kCrankPi;
    reach = 1;
  } else {
    alpha = std::acos(w);
  }
  return kCrankPi - (alpha + c);
}

}  // namespace

PoseCommands poseToCommands(const MotionConfig& config, const PoseRules& rules, double position[3],
                            double orientation[3]) {
  const Geometry& g = config.geometry;
  const bool threeCrank = g.mechanism == Mechanism::ThreeCrank;
  double x = position[0], y = position[1], z = position[2];
  double roll = orientation[0], pitch = orientation[1], yaw = orientation[2];

  if (rules.negatePose) {
    x = -x;
    y = -y;
    roll = -roll;
    pitch = -pitch;
  }
  if (threeCrank) {
    // The sign rule has already run, so the tilt follows the negated x and y. An x of 0.01 lowers
    // the pitch by about 0.0333 rad.
    if (rules.translationToTilt) {
      pitch = pitch - std::atan(3.3333333333333335 * x);
      roll = roll + std::atan(3.3333333333333335 * y) + 0.4 * yaw;
    }
    x = y = 0;
    yaw = 0;
  }
  double* pose[6] = {&x, &y, &z, &roll, &pitch, &yaw};
  // The clamp comes before the three-crank yaw and shift are derived, so the travel range does not
  // cut those.
  for (int i = 0; i < kDegreesOfFreedom; ++i) *pose[i] = std::clamp(*pose[i], -g.range[size_t(i)], g.range[size_t(i)]);

  if (threeCrank) {
    // The yaw and shift the three-crank mechanism takes for a tilt.
    const double st = std::sin(pitch), ct = std::cos(pitch);
    const double sf = std::sin(roll), cf = std::cos(roll);
    yaw = std::atan(st * sf / (ct + cf));
    const double sp = std::sin(yaw), cp = std::cos(yaw);
    x = (cp * ct - (sp * st * sf + cp * cf)) * g.radiusK * (-0.0127);
    y = sp * ct * g.radiusK * (-0.0254);
  }

  position[0] = x;
  position[1] = y;
  position[2] = z;
  orientation[0] = roll;
  orientation[1] = pitch;
  orientation[2] = yaw;

  PoseCommands out;
  const std::array<double, 9> m = rotationMatrix(roll, pitch, yaw);
  const std::array<double, 3> t{kInchesPerMetre * x, kInchesPerMetre * y, kInchesPerMetre * z};
  for (int i = 0; i < g.actuators; ++i) {
    const auto& p = g.p[size_t(i)];
    const auto& b = g.b[size_t(i)];
    std::array<double, 3> d;
    for (int r = 0; r < 3; ++r)
      d[size_t(r)] = m[size_t(3 * r)] * p[0] + m[size_t(3 * r + 1)] * p[1] + m[size_t(3 * r + 2)] * p[2] + t[size_t(r)] -
                     b[size_t(r)];
    const double angle = threeCrank ? threeCrankAngle(g, d, out.reach[size_t(i)]) : sixCrankAngle(g, i, d);
    out.command[size_t(i)] = angle * kCommandPerRadian;
  }
  if (config.scale != 1.0f)
    for (double& c : out.command) c *= double(config.scale);
  return out;
}

}  // namespace krv::motion
