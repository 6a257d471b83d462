// Pose to actuator commands: clamping seen by the caller, the kind rules, the
// three-crank substitution and reach, MotionScale, and the six-crank geometry itself.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "motion/drivers/pose_to_commands.h"

using namespace krv::motion;

namespace {

MotionConfig configFor(uint32_t kind, float scale = 1.0f) {
  MotionConfig c;
  c.kind = kind;
  c.rule = &platformKindRule(kind);
  c.geometry = c.rule->mechanism == Mechanism::SixCrank ? sixCrankGeometry() : threeCrankGeometry(c.rule->geometryKind);
  c.scale = scale;
  return c;
}

}  // namespace

TEST(PoseToCommands, APoseBeyondItsRangeIsClampedAndTheCallerSeesTheClampedPose) {
  MotionConfig c = configFor(1);
  double pos[3] = {1.0, -1.0, 0.01};
  double ori[3] = {1.0, -0.05, -2.0};
  poseToCommands(c, {}, pos, ori);
  EXPECT_DOUBLE_EQ(pos[0], 0.028194);
  EXPECT_DOUBLE_EQ(pos[1], -0.026162);
  EXPECT_DOUBLE_EQ(pos[2], 0.01);
  EXPECT_DOUBLE_EQ(ori[0], 0.19146261894379055);
  EXPECT_DOUBLE_EQ(ori[1], -0.05);
  EXPECT_DOUBLE_EQ(ori[2], -0.11711159280882721);
}

TEST(PoseToCommands, KindThreeNegatesXYRollAndPitch) {
  MotionConfig c = configFor(3);
  double pos[3] = {0.01, -0.02, 0.03};
  double ori[3] = {0.1, -0.1, 0.05};
  PoseRules rules;
  rules.negatePose = c.rule->poseNegated;
  PoseCommands negated = poseToCommands(c, rules, pos, ori);
  EXPECT_DOUBLE_EQ(pos[0], -0.01);
  EXPECT_DOUBLE_EQ(pos[1], 0.02);
  EXPECT_DOUBLE_EQ(pos[2], 0.03);
  EXPECT_DOUBLE_EQ(ori[0], -0.1);
  EXPECT_DOUBLE_EQ(ori[1], 0.1);
  EXPECT_DOUBLE_EQ(ori[2], 0.05);
  // The same commands as kind 1 gives for the negated pose.
  double pos1[3] = {-0.01, 0.02, 0.03};
  double ori1[3] = {-0.1, 0.1, 0.05};
  PoseCommands plain = poseToCommands(configFor(1), {}, pos1, ori1);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(negated.command[size_t(i)], plain.command[size_t(i)]);
}

TEST(PoseToCommands, KindFiveTakesTheNegationOnlyInTheNullDriver) {
  const PlatformKindRule& r = platformKindRule(5);
  EXPECT_FALSE(r.poseNegated);
  EXPECT_TRUE(r.poseNegatedInNullDriver);
  EXPECT_TRUE(platformKindRule(3).poseNegated);
  EXPECT_TRUE(platformKindRule(3).poseNegatedInNullDriver);
}

TEST(PoseToCommands, ThreeCrankTurnsTranslationIntoTiltWhileTheTranslationFlagIsSet) {
  MotionConfig c = configFor(4);
  const double x = 0.01, y = -0.004, yaw = 0.05;
  double pos[3] = {x, y, 0};
  double ori[3] = {0.01, 0.02, yaw};
  PoseRules rules;
  rules.translationToTilt = true;
  poseToCommands(c, rules, pos, ori);
  EXPECT_NEAR(ori[1], 0.02 - std::atan(3.3333333333333335 * x), 1e-15);
  EXPECT_NEAR(ori[0], 0.01 + std::atan(3.3333333333333335 * y) + 0.4 * yaw, 1e-15);

  double pos2[3] = {x, y, 0};
  double ori2[3] = {0.01, 0.02, yaw};
  rules.translationToTilt = false;
  poseToCommands(c, rules, pos2, ori2);
  EXPECT_DOUBLE_EQ(ori2[0], 0.01);
  EXPECT_DOUBLE_EQ(ori2[1], 0.02);
}

TEST(PoseToCommands, ThreeCrankYawAndShiftFollowTheTilt) {
  MotionConfig c = configFor(5);
  double pos[3] = {0.02, 0.02, 0.01};
  double ori[3] = {0.1, 0.15, 0.1};
  poseToCommands(c, {}, pos, ori);
  const double roll = 0.1, pitch = 0.15;
  const double yaw = std::atan(std::sin(pitch) * std::sin(roll) / (std::cos(pitch) + std::cos(roll)));
  EXPECT_DOUBLE_EQ(ori[2], yaw);
  EXPECT_DOUBLE_EQ(pos[0], (std::cos(yaw) * std::cos(pitch) -
                            (std::sin(yaw) * std::sin(pitch) * std::sin(roll) + std::cos(yaw) * std::cos(roll))) *
                               8.5 * -0.0127);
  EXPECT_DOUBLE_EQ(pos[1], std::sin(yaw) * std::cos(pitch) * 8.5 * -0.0254);
  EXPECT_DOUBLE_EQ(pos[2], 0.01);
}

TEST(PoseToCommands, ThreeCrankLeavesActuatorsThreeToFiveAtZero) {
  double pos[3] = {0, 0, 0.005};
  double ori[3] = {0.03, 0.03, 0};
  PoseCommands out = poseToCommands(configFor(4), {}, pos, ori);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(out.command[size_t(i)], 0.0);
    EXPECT_EQ(out.reach[size_t(i)], 0);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.reach[size_t(i)], 0);
}

TEST(PoseToCommands, AThreeCrankTargetOutOfReachSetsItsReachFlagAndTheCrankSaturates) {
  // Highest z with full roll lifts actuator 1 beyond what rod and crank can reach.
  double pos[3] = {0, 0, 1};
  double ori[3] = {-1, 0, 0};
  PoseCommands out = poseToCommands(configFor(5), {}, pos, ori);
  int flagged = 0;
  for (int i = 0; i < 3; ++i) {
    if (!out.reach[size_t(i)]) continue;
    ++flagged;
    // alpha saturates at pi: the crank points straight along the rod.
    EXPECT_LT(out.command[size_t(i)], 1.5);
  }
  EXPECT_GT(flagged, 0);
}

TEST(PoseToCommands, MotionScaleMultipliesEveryCommand) {
  double pos[3] = {0.01, 0.01, 0.01}, ori[3] = {0.05, -0.05, 0.02};
  double pos2[3] = {0.01, 0.01, 0.01}, ori2[3] = {0.05, -0.05, 0.02};
  PoseCommands full = poseToCommands(configFor(1, 1.0f), {}, pos, ori);
  PoseCommands half = poseToCommands(configFor(1, 0.5f), {}, pos2, ori2);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(half.command[size_t(i)], full.command[size_t(i)] * 0.5);
}

TEST(PoseToCommands, SixCrankCommandsPutEveryRodAtItsLength) {
  // Independent check of the kinematics: with the crank turned by the commanded angle
  // (in the horizontal plane, towards the rod's side of u), the distance from the crank
  // tip to the platform point is the rod length. Half the travel ranges on every axis
  // at once keeps every crank within reach.
  std::mt19937 random(7);
  const Geometry g = sixCrankGeometry();
  int checked = 0;
  for (int n = 0; n < 200; ++n) {
    double pose[6];
    for (int d = 0; d < 6; ++d)
      pose[d] = std::uniform_real_distribution<double>(-0.5 * g.range[size_t(d)], 0.5 * g.range[size_t(d)])(random);
    double pos[3] = {pose[0], pose[1], pose[2]}, ori[3] = {pose[3], pose[4], pose[5]};
    PoseCommands out = poseToCommands(configFor(1), {}, pos, ori);
    const auto m = rotationMatrix(ori[0], ori[1], ori[2]);
    for (int i = 0; i < 6; ++i) {
      const auto& p = g.p[size_t(i)];
      const auto& b = g.b[size_t(i)];
      double q[3];
      for (int r = 0; r < 3; ++r)
        q[r] = m[size_t(3 * r)] * p[0] + m[size_t(3 * r + 1)] * p[1] + m[size_t(3 * r + 2)] * p[2] +
               kInchesPerMetre * (r == 0 ? pos[0] : r == 1 ? pos[1] : pos[2]);
      const double dx = q[0] - b[0], dy = q[1] - b[1], dz = q[2] - b[2];
      // Only where a triangle of crank, rod projection and pivot distance exists; elsewhere
      // the crank stops at its end.
      const double h = std::hypot(dx, dy), v = std::sqrt(g.rod * g.rod - dz * dz);
      if (!(v <= h + g.crank && v >= std::fabs(h - g.crank))) continue;
      ++checked;
      const double ux = g.u[size_t(i)][0], uy = g.u[size_t(i)][1];
      const double side = (ux * dy - uy * dx) >= 0 ? 1.0 : -1.0;
      const double angle = side * out.command[size_t(i)] / kCommandPerRadian;
      const double ex = b[0] + g.crank * (ux * std::cos(angle) - uy * std::sin(angle));
      const double ey = b[1] + g.crank * (ux * std::sin(angle) + uy * std::cos(angle));
      const double rod = std::sqrt((q[0] - ex) * (q[0] - ex) + (q[1] - ey) * (q[1] - ey) + (q[2] - b[2]) * (q[2] - b[2]));
      // u of the slanted actuators is rounded (0.866), so their lengths hold to ~1e-3 in.
      EXPECT_NEAR(rod, g.rod, 2e-3) << "pose " << n << " actuator " << i;
      EXPECT_TRUE(std::isfinite(out.command[size_t(i)]));
    }
  }
  EXPECT_GT(checked, 900);
}

TEST(PoseToCommands, AtTheNeutralPoseEverySixCrankTakesTheSameAngle) {
  double pos[3] = {0, 0, 0}, ori[3] = {0, 0, 0};
  PoseCommands out = poseToCommands(configFor(1), {}, pos, ori);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.command[size_t(i)], -0.2144, 2e-4) << i;
}

TEST(PoseToCommands, APoseTheSixCranksCannotReachGivesNoNumber) {
  // Every axis at its end at once puts some platform points beyond rod length; the
  // driver refuses such commands (tested with the driver).
  double pos[3] = {0.028194, 0, -0.039116}, ori[3] = {0, 0.1752310569002422, 0};
  PoseCommands out = poseToCommands(configFor(1), {}, pos, ori);
  bool anyNaN = false;
  for (double c : out.command) anyNaN = anyNaN || std::isnan(c);
  EXPECT_TRUE(anyNaN);
}
