// The limited motion loop, driven pass by pass: per-tick limits, settle speed of a
// first command, the ramp after enable, braking, extrapolation, the idle timeout, the
// approximate square root, and the safety property over random command streams.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "motion/drivers/motion_loop.h"

using namespace krv::motion;

namespace {

Commands all(float v) {
  Commands c;
  c.fill(v);
  return c;
}

// A loop at 10 ms with the default limits, at rest at the bottom.
LoopState defaultLoop() {
  LoopState s;
  configureLoop(s, 10, MotionLimits{});
  return s;
}

}  // namespace

TEST(MotionLoop, PerTickLimitsAtTenMilliseconds) {
  LoopState s = defaultLoop();
  EXPECT_FLOAT_EQ(s.speedLimit, 0.025f);
  EXPECT_FLOAT_EQ(s.accLimit, 0.05f);
  EXPECT_FLOAT_EQ(s.settleSpeed * float(s.periodMs), 0.00625f);
  EXPECT_EQ(s.idleTimeout, 50u);
}

TEST(MotionLoop, ASingleCommandAtRestMovesAtSettleSpeedUntilTheNextCommand) {
  LoopState s = defaultLoop();
  Commands accepted = all(1.0f), previous = all(-1.0f);
  ASSERT_TRUE(submitTargets(s, accepted, previous, /*timerRunning=*/false));
  EXPECT_TRUE(s.settle);
  for (int pass = 0; pass < 20; ++pass) {
    motionLoopPass(s, accepted);
    for (const ActuatorState& a : s.actuators) EXPECT_LE(std::fabs(a.vel), 0.00625f + 1e-9f);
  }
  EXPECT_FLOAT_EQ(s.actuators[0].vel, 0.00625f);
  // The second command comes while the timer runs: the normal limit applies.
  EXPECT_FALSE(submitTargets(s, accepted, accepted, /*timerRunning=*/true));
  EXPECT_FALSE(s.settle);
  for (int pass = 0; pass < 5; ++pass) motionLoopPass(s, accepted);
  EXPECT_FLOAT_EQ(s.actuators[0].vel, 0.025f);
}

TEST(MotionLoop, AfterEnableTheSpeedLimitRampsUpAndIsNormalFromPass167) {
  LoopState s = defaultLoop();
  Commands accepted = all(1.0f);
  submitTargets(s, accepted, accepted, true);
  startRamp(s);
  ASSERT_EQ(s.rampCounter, 1000);
  float previousLimit0 = -1;
  for (int pass = 0; pass < 200; ++pass) {
    // Keep every actuator far from its target and the ends, so only the speed limit binds.
    for (ActuatorState& a : s.actuators) a.pos = 0.0f;
    motionLoopPass(s, accepted);
    if (pass == 0) {
      EXPECT_EQ(s.actuators[0].vel, 0.0f) << "actuator 0 cannot move in the first pass";
    }
    if (pass < 167) {
      EXPECT_LT(s.actuators[0].vel, 0.025f) << "pass " << pass;
      EXPECT_GT(s.actuators[0].vel, previousLimit0) << "pass " << pass;
      // Each actuator of a pass sees a counter one lower than the one before.
      EXPECT_GT(s.actuators[1].vel, s.actuators[0].vel) << "pass " << pass;
    } else {
      for (const ActuatorState& a : s.actuators) EXPECT_FLOAT_EQ(a.vel, 0.025f) << "pass " << pass;
    }
    previousLimit0 = s.actuators[0].vel;
  }
  EXPECT_NEAR(s.actuators[0].vel, 0.025f, 1e-7);
}

TEST(MotionLoop, RampLimitGrowsLinearlyWithTheCounter) {
  LoopState s = defaultLoop();
  Commands accepted = all(1.0f);
  submitTargets(s, accepted, accepted, true);
  startRamp(s);
  for (int pass = 0; pass < 10; ++pass) {
    for (ActuatorState& a : s.actuators) a.pos = 0.0f;
    motionLoopPass(s, accepted);
    for (int i = 0; i < 6; ++i) {
      const int counter = 1000 - 6 * pass - i;
      EXPECT_NEAR(s.actuators[size_t(i)].vel, (1.0f - float(counter) / 1000.0f) * 0.025f, 1e-7) << pass << "/" << i;
    }
  }
}

TEST(MotionLoop, ApproximateSquareRootFollowsItsBitRecipe) {
  EXPECT_EQ(approximateSqrt(1.0f), 1.0f);
  EXPECT_EQ(approximateSqrt(4.0f), 2.0f);
  EXPECT_EQ(approximateSqrt(2.0f), 1.5f);  // 0x40000000 >> 1 plus 0x1FC00000 = 0x3FC00000
  EXPECT_EQ(approximateSqrt(0.25f), 0.5f);
  for (float b = 1e-12f; b < 100.0f; b *= 1.37f) {
    const int32_t bits = (std::bit_cast<int32_t>(b) >> 1) + 0x1FC00000;
    EXPECT_EQ(std::bit_cast<int32_t>(approximateSqrt(b)), bits);
    EXPECT_NEAR(approximateSqrt(b) / std::sqrt(b), 1.0f, 0.07f) << b;
  }
}

TEST(MotionLoop, BrakingNeverSpeedsAnActuatorUp) {
  // With a small acceleration limit the braking bound binds; where the approximate root
  // comes out above the speed already reached, the speed stays as it is.
  int cases = 0;
  for (float distance = 0.01f; distance < 0.5f; distance *= 1.01f) {
    LoopState s;
    configureLoop(s, 10, MotionLimits{0.0025f, 0.00005f, 0.000625f});  // A = 0.005 per tick²
    s.actuators.fill(ActuatorState{0.0f, 0.0f, distance, 0.0f});
    const float vStart = 0.024f;
    for (ActuatorState& a : s.actuators) a.vel = vStart;
    s.tickLastCommand = s.tickCount;  // this tick is the command's tick: no rate applied
    const float velBeforeBrake =
        std::min(vStart + std::clamp(distance - vStart, -s.accLimit, s.accLimit), s.speedLimit);
    const float bound = 2 * s.accLimit * distance;
    if (!(velBeforeBrake * velBeforeBrake > bound && approximateSqrt(bound) > velBeforeBrake)) continue;
    ++cases;
    motionLoopPass(s, all(distance));
    EXPECT_LE(s.actuators[0].vel, velBeforeBrake) << "distance " << distance;
  }
  EXPECT_GT(cases, 0);
}

TEST(MotionLoop, CommandsAreFollowedAlongTheirObservedRate) {
  LoopState s = defaultLoop();
  Commands prev = all(-1.0f);
  // Commands every 4 ticks, rising 0.02 each time.
  float value = -1.0f;
  bool running = false;
  for (int command = 0; command < 5; ++command) {
    Commands next = all(value + 0.02f);
    if (submitTargets(s, next, prev, running)) running = true;
    for (int t = 0; t < 4; ++t) motionLoopPass(s, next);
    prev = next;
    value += 0.02f;
  }
  // The target starts at the previous command and moves 0.02 / 4 ticks per tick after
  // the command's own tick: three steps after four passes.
  EXPECT_NEAR(s.actuators[0].rate, 0.005f, 1e-6);
  EXPECT_NEAR(s.actuators[0].target, value - 0.02f + 3 * 0.005f, 1e-5);
}

TEST(MotionLoop, TheLoopComesToRestAfterTheIdleTimeout) {
  LoopState s = defaultLoop();
  Commands bottom = all(-1.0f);
  submitTargets(s, bottom, bottom, false);
  int passes = 0;
  while (!motionLoopPass(s, bottom)) {
    ++passes;
    ASSERT_LT(passes, 1000);
  }
  EXPECT_EQ(passes, 51);  // rest for more than 50 ticks (500 ms at 10 ms)
}

// A closing driver waits for the platform, not for the idle timeout: the loop rests on
// the first pass that finds every actuator at the settle command, never earlier (the
// extrapolated target of a settle's first tick still stands where the platform is).
TEST(MotionLoop, AClosingLoopRestsAsSoonAsTheActuatorsReachTheSettleCommand) {
  for (float from : {-1.0f, -0.9f, 0.5f}) {
    LoopState s = defaultLoop();
    for (ActuatorState& a : s.actuators) a.pos = a.target = from;
    const Commands start = all(from), bottom = all(-1.0f);
    submitTargets(s, start, start, false);
    motionLoopPass(s, start);
    submitTargets(s, bottom, start, true);  // the settle, then the close
    s.settle = true;
    s.closing = true;
    int passes = 0;
    while (!motionLoopPass(s, bottom)) {
      ++passes;
      ASSERT_LT(passes, 1000);
    }
    for (const ActuatorState& a : s.actuators) EXPECT_EQ(a.pos, -1.0f) << "from " << from;
    const int travel = int(std::ceil((from + 1.0f) / (s.settleSpeed * float(s.periodMs))));
    EXPECT_LE(passes, travel + 2) << "from " << from << ": no idle timeout after the travel";
  }
}

TEST(MotionLoop, PositionsNeverLeaveTheirTravelEvenAgainstTheEnds) {
  LoopState s = defaultLoop();
  Commands top = all(1.0f);
  submitTargets(s, top, top, true);
  for (int pass = 0; pass < 300; ++pass) {
    motionLoopPass(s, top);
    for (const ActuatorState& a : s.actuators) {
      EXPECT_LE(a.pos, 1.0f);
      EXPECT_GE(a.pos, -1.0f);
    }
  }
  EXPECT_FLOAT_EQ(s.actuators[0].pos, 1.0f);
}

// The safety property: whatever sequence of poses, direct commands, enable, disable and
// refresh arrives, every pass keeps each position within -1..1, changes each speed by at
// most the acceleration limit, and keeps each speed within the speed limit that applies
// (settle, ramp or normal) - or, where that limit just dropped below the current speed,
// brakes at the full acceleration limit.
TEST(MotionLoopSafety, EveryPassKeepsPositionSpeedAndChangeOfSpeedWithinTheLimits) {
  std::mt19937 random(20261220);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  auto logUniform = [&](float lo, float hi) { return std::exp(uniform(std::log(lo), std::log(hi))); };
  auto randomLimits = [&] {
    MotionLimits l;
    l.velMax = logUniform(0.00001f, 0.01f);
    l.accMax = logUniform(0.000001f, 0.001f);
    l.settleVel = logUniform(0.00001f, l.velMax);
    return l;
  };
  auto randomCommands = [&] {
    Commands c;
    // Beyond the travel too: the driver clamps before the loop sees them.
    for (float& v : c) v = std::clamp(uniform(-1.5f, 1.5f), -1.0f, 1.0f);
    return c;
  };

  long passesChecked = 0;
  for (int stream = 0; stream < 400; ++stream) {
    const uint32_t period = std::uniform_int_distribution<uint32_t>(1, 40)(random);
    LoopState s;
    configureLoop(s, period, randomLimits());
    Commands accepted = all(-1.0f), previous = all(-1.0f);
    bool timerRunning = false;
    Commands smooth = randomCommands();

    for (int step = 0; step < 300; ++step) {
      // One driver operation, then a few passes.
      const int op = std::uniform_int_distribution<int>(0, 9)(random);
      auto submit = [&](const Commands& c) {
        previous = accepted;
        accepted = c;
        if (submitTargets(s, accepted, previous, timerRunning)) timerRunning = true;
      };
      if (op <= 3) {  // poses: a smoothly moving command stream
        for (float& v : smooth) v = std::clamp(v + uniform(-0.05f, 0.05f), -1.0f, 1.0f);
        submit(smooth);
      } else if (op <= 5) {
        submit(randomCommands());  // direct commands, jumps anywhere
      } else if (op == 6) {        // disable or settle: to the bottom at the settle speed
        submit(all(-1.0f));
        s.settle = true;
      } else if (op == 7) {  // enable: ramp, then the commands requested before
        startRamp(s);
        submit(randomCommands());
      } else if (op == 8) {  // refresh: new limits, the accepted commands twice
        configureLoop(s, period, randomLimits());
        submit(accepted);
        submit(accepted);
      }  // op 9: nothing arrives

      const int passes = std::uniform_int_distribution<int>(0, 12)(random);
      for (int p = 0; p < passes && timerRunning; ++p) {
        LoopState before = s;
        const bool rest = motionLoopPass(s, accepted);
        int32_t counter = before.rampCounter;
        const int32_t rampLength = int32_t(10000 / period);
        for (int i = 0; i < kActuators; ++i) {
          const ActuatorState& a0 = before.actuators[size_t(i)];
          const ActuatorState& a1 = s.actuators[size_t(i)];
          float limit;
          if (before.settle) {
            limit = float(period) * before.settleSpeed;
          } else if (counter > 0) {
            limit = std::max(0.0f, (1.0f - float(counter) / float(rampLength)) * before.speedLimit);
            --counter;
          } else {
            limit = before.speedLimit;
          }
          const float accel = before.accLimit;
          const float tolerance = 1e-5f * (accel + limit) + 1e-9f;
          ASSERT_GE(a1.pos, -1.0f);
          ASSERT_LE(a1.pos, 1.0f);
          ASSERT_LE(std::fabs(a1.vel - a0.vel), accel + tolerance) << "stream " << stream << " step " << step;
          const bool withinLimit = std::fabs(a1.vel) <= limit + tolerance;
          const bool brakingFromAbove = std::fabs(a1.vel) <= std::fabs(a0.vel) - accel + tolerance;
          ASSERT_TRUE(withinLimit || brakingFromAbove)
              << "stream " << stream << " step " << step << " actuator " << i << ": speed " << a1.vel << " was "
              << a0.vel << ", limit " << limit << ", acceleration " << accel;
          ASSERT_LE(std::fabs(a1.pos - a0.pos), std::fabs(a1.vel) + 1e-6f);
        }
        ++passesChecked;
        if (rest) timerRunning = false;
      }
    }
  }
  EXPECT_GT(passesChecked, 100000);
}
