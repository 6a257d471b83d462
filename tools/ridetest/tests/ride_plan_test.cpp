// The ride test's motion, sampled every millisecond: each axis in turn reaches both ends
// of its range, starts and ends at rest, and never asks more than half of the motion
// loop's speed or acceleration limit.
#include <gtest/gtest.h>

#include <cmath>

#include "motion/drivers/motion_config.h"
#include "tools/ridetest/ride_plan.h"

namespace krv::ridetest {
namespace {

// The six-crank platform's ranges (the recording driver's and the demo tuning's).
const Pose kSixCrank = {0.028194f, 0.026162f, 0.039116f, 0.19146f, 0.17523f, 0.11711f};

struct Limits {
  float velMax, accMax;
};

TEST(RidePlan, EveryAxisSweepsBothEndsOneAtATimeWithinHalfTheLoopLimits) {
  const Limits cases[] = {
      {motion::kMotionVelMax.fallback, motion::kMotionAccMax.fallback},  // the default loop
      {motion::kMotionVelMax.min, motion::kMotionAccMax.fallback},      // the slowest speed limit
      {motion::kMotionVelMax.max, motion::kMotionAccMax.min},           // the gentlest acceleration
      {motion::kMotionVelMax.max, motion::kMotionAccMax.max},           // the fastest loop
  };
  for (const Limits& l : cases) {
    SCOPED_TRACE(testing::Message() << "velMax " << l.velMax << " accMax " << l.accMax);
    RidePlan plan(kSixCrank, l.velMax, l.accMax);
    EXPECT_EQ(plan.axesMoving(), kAxes);
    Pose top{}, bottom{};
    // The plan's corners fall between samples: the ends are reached within a step.
    double lastShare[kAxes] = {}, lastSpeed[kAxes] = {}, maxSpeed = 0, maxAcc = 0;
    // Sampled every 10 ms: the pose is a float, whose rounding would show as speed
    // changes at a finer step.
    constexpr uint32_t kStep = 10;
    for (uint32_t t = 0; t <= plan.durationMs() + kStep; t += kStep) {
      const Pose p = plan.poseAt(t);
      int moving = 0;
      for (int a = 0; a < kAxes; ++a) {
        const double share = p[a] / kSixCrank[a];
        moving += p[a] != 0;
        top[a] = std::max(top[a], float(share));
        bottom[a] = std::min(bottom[a], float(share));
        const double speed = (share - lastShare[a]) / kStep;  // per ms
        if (t > 0) maxAcc = std::max(maxAcc, std::fabs(speed - lastSpeed[a]) / kStep);
        maxSpeed = std::max(maxSpeed, std::fabs(speed));
        lastShare[a] = share;
        lastSpeed[a] = speed;
      }
      ASSERT_LE(moving, 1) << "two axes move at once at " << t << " ms";
    }
    for (int a = 0; a < kAxes; ++a) {
      EXPECT_GT(top[a], 0.999f) << "axis " << a;
      EXPECT_LT(bottom[a], -0.999f) << "axis " << a;
    }
    EXPECT_LE(maxSpeed, l.velMax * kLimitShare * 1.01);
    EXPECT_LE(maxAcc, l.accMax * kLimitShare * 1.01);
    const Pose end = plan.poseAt(plan.durationMs());
    for (float v : end) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(plan.poseAt(0)[0], 0.0f) << "starts at rest";
  }
}

TEST(RidePlan, AxesWithoutARangeAreLeftOut) {
  // A three-crank platform: heave, roll and pitch only; an unreadable range counts as none.
  const Pose threeCrank = {0, 0, 0.05f, 0.2f, 0.2f, std::nanf("")};
  RidePlan plan(threeCrank, motion::kMotionVelMax.fallback, motion::kMotionAccMax.fallback);
  EXPECT_EQ(plan.axesMoving(), 3);
  for (uint32_t t = 0; t < plan.durationMs(); t += 7) {
    const int axis = plan.axisAt(t);
    EXPECT_TRUE(axis == -1 || axis == 2 || axis == 3 || axis == 4) << axis;
  }
  RidePlan none(Pose{}, motion::kMotionVelMax.fallback, motion::kMotionAccMax.fallback);
  EXPECT_EQ(none.axesMoving(), 0);
  EXPECT_EQ(none.durationMs(), 0u);
}

}  // namespace
}  // namespace krv::ridetest
