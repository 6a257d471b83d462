/*
 * Moves six actuators towards their commanded positions tick by tick, with speed and acceleration
 * bounded. submitTargets turns two successive commands into a starting target and a rate; each
 * motionLoopPass advances that target, derives a limited velocity from it and adds that to the
 * position. Both share one LoopState, whose tick counter advances only in a pass, so intervals
 * count passes. configureLoop must run first, because the limits start at zero.
 */
#include "motion/drivers/motion_loop.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace krv::motion {

void configureLoop(LoopState& s, uint32_t periodMs, const MotionLimits& limits) {
  s.periodMs = periodMs;
  const float p = float(periodMs);
  // Limits come per millisecond and are used per tick: at 10 ms a velocity of 0.0025 becomes
  // 0.025, while an acceleration grows by the square, 100 times.
  s.speedLimit = limits.velMax * p;
  s.accLimit = limits.accMax * p * p;
  s.settleSpeed = limits.settleVel;
  s.idleTimeout = periodMs ? 500 / periodMs : 0;
}

bool submitTargets(LoopState& s, const Commands& accepted, const Commands& previousAccepted, bool timerRunning) {
  const uint32_t interval = s.tickCount - s.tickLastCommand;
  s.tickLastCommand = s.tickCount;
  const bool extrapolate = interval != 0 && interval <= s.idleTimeout;
  for (int i = 0; i < kActuators; ++i) {
    ActuatorState& a = s.actuators[size_t(i)];
    if (extrapolate) {
      // The target travels from the older command to the newer in as many ticks as lay between
      // them: 0.2 then 0.4, two ticks apart, gives a rate of 0.1 and the targets 0.2, 0.3, 0.4.
      a.rate = (accepted[size_t(i)] - previousAccepted[size_t(i)]) / float(interval);
      a.target = previousAccepted[size_t(i)];
    } else {
      a.rate = 0;
      a.target = accepted[size_t(i)];
    }
  }
  s.commandInterval = interval > s.idleTimeout ? s.idleTimeout : interval;
  s.settle = false;
  if (timerRunning) return false;
  s.tickLastMovement = s.tickCount;
  s.settle = true;
  return true;
}

void startRamp(LoopState& s) { s.rampCounter = s.periodMs ? int32_t(10000 / s.periodMs) : 0; }

float approximateSqrt(float b) {
  const int32_t bits = std::bit_cast<int32_t>(b);
  // The shift halves the exponent and the constant restores half of its bias: 4.0 gives exactly
  // 2.0, but 2.0 gives 1.5.
  return std::bit_cast<float>((bits >> 1) + 0x1FC00000);
}

namespace {

float clampMagnitude(float v, float limit) {
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return v;
}

// Braking sets the speed that still stops in time. The approximation can come out a
// little above the true root; braking never raises the speed.
float brakeTo(float vel, float bound) {
  const float root = approximateSqrt(bound);
  if (vel > 0) return root < vel ? root : vel;
  return -root > vel ? -root : vel;
}

}  // namespace

bool motionLoopPass(LoopState& s, const Commands& accepted) {
  const float accel = s.accLimit;
  const float speed = s.speedLimit;
  const int32_t rampLength = s.periodMs ? int32_t(10000 / s.periodMs) : 0;
  const uint32_t sinceCommand = s.tickCount - s.tickLastCommand;
  bool reached = true;  // every actuator stands at its accepted command

  for (int i = 0; i < kActuators; ++i) {
    ActuatorState& a = s.actuators[size_t(i)];
    const float vStart = a.vel;

    if (sinceCommand != 0) a.target += a.rate;
    if (sinceCommand > s.commandInterval) {
      a.target = accepted[size_t(i)];
      a.rate = 0;
    }
    if (a.target > 1.0f) a.target = 1.0f;
    if (a.target < -1.0f) a.target = -1.0f;

    float vel = a.vel + clampMagnitude((a.target - a.pos) - a.vel, accel);

    if (s.settle) {
      vel = clampMagnitude(vel, float(s.periodMs) * s.settleSpeed);
    } else if (s.rampCounter > 0) {
      float limit = (1.0f - float(s.rampCounter) / float(rampLength)) * speed;
      // A longer period set during a ramp can leave the counter above the new ramp length; the
      // limit then comes out negative and is held at 0.
      vel = clampMagnitude(vel, limit > 0 ? limit : 0.0f);
      --s.rampCounter;
    } else {
      vel = clampMagnitude(vel, speed);
    }

    const float distance = a.target - a.pos;
    if ((vel > 0) == (distance > 0)) {
      const float bound = ((a.rate > 0) == (vel > 0) ? a.rate * a.rate : 0.0f) + 2 * accel * std::fabs(distance);
      if (vel * vel > bound) vel = brakeTo(vel, bound);
    }

    if (vel >= 0 && vel * vel > 2 * accel * (1 - a.pos)) vel = brakeTo(vel, 2 * accel * (1 - a.pos));
    if (vel < 0 && vel * vel > 2 * accel * (a.pos + 1)) vel = brakeTo(vel, 2 * accel * (a.pos + 1));

    // Speed limits and braking can ask for a bigger jump than one tick allows, so the change from
    // the starting speed is bounded last.
    if (std::fabs(vel - vStart) > accel) vel = vel - vStart > 0 ? vStart + accel : vStart - accel;

    a.vel = vel;
    a.pos += vel;
    if (a.pos > 1.0f) a.pos = 1.0f;
    if (a.pos < -1.0f) a.pos = -1.0f;

    if (vel != 0 || a.pos != a.target) s.tickLastMovement = s.tickCount;
    // Targets are clamped to the range, so the command must be too; a command of 1.2 would
    // otherwise never count as reached.
    if (vel != 0 || a.pos != std::clamp(accepted[size_t(i)], -1.0f, 1.0f)) reached = false;
  }

  // The idle timeout keeps the timer for the next command; a closing driver waits for
  // none, only for the platform to stand where it was sent (the lowest position).
  const bool atRest = s.closing ? reached : s.tickCount - s.tickLastMovement > s.idleTimeout;
  ++s.tickCount;
  return atRest;
}

}  // namespace krv::motion
