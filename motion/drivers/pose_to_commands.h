// Pose to actuator commands: the platform's inverse kinematics for the six-crank and
// three-crank mechanisms.
#pragma once

#include <array>
#include <cstdint>

#include "motion/drivers/motion_config.h"

namespace krv::motion {

struct PoseCommands {
  std::array<double, kActuators> command{};  // normalised, -1 lowest .. +1
  std::array<int32_t, kActuators> reach{};   // 1 where a three-crank target is out of reach
};

struct PoseRules {
  bool negatePose = false;         // x, y, roll and pitch negated before use
  bool translationToTilt = false;  // the translation flag (three-crank kinds only)
};

// Rewrites position (x, y, z in m) and orientation (roll, pitch, yaw in rad) with the
// pose actually used (sign rules, three-crank substitution, clamping to the travel
// range) and returns the commands for it, MotionScale applied.
PoseCommands poseToCommands(const MotionConfig& config, const PoseRules& rules, double position[3],
                            double orientation[3]);

// The yaw-pitch-roll direction-cosine matrix Rz(yaw)·Ry(pitch)·Rx(roll), row-major.
std::array<double, 9> rotationMatrix(double roll, double pitch, double yaw);

}  // namespace krv::motion
