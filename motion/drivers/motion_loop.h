// The limited motion loop: the state it keeps per actuator, the submission of new
// targets and one pass. Pure functions on LoopState, so the driver's timer thread and
// tests run exactly the same arithmetic. The caller holds the loop lock.
#pragma once

#include <array>
#include <cstdint>

#include "motion/drivers/geometry.h"
#include "motion/drivers/motion_config.h"

namespace krv::motion {

using Commands = std::array<float, kActuators>;

struct ActuatorState {
  float pos = -1.0f;  // -1 lowest .. +1
  float vel = 0.0f;   // command units per tick
  float target = -1.0f;
  float rate = 0.0f;  // target change per tick
};

struct LoopState {
  uint32_t periodMs = 0;
  uint32_t tickCount = 0;
  uint32_t tickLastCommand = 0;
  uint32_t commandInterval = 0;  // ticks between the last two commands, capped at the timeout
  uint32_t tickLastMovement = 0;
  uint32_t idleTimeout = 0;      // ticks of rest after which the timer stops
  std::array<ActuatorState, kActuators> actuators{};
  float speedLimit = 0;       // per tick
  float accLimit = 0;         // per tick squared
  float settleSpeed = 0;      // per millisecond; times periodMs where used
  bool settle = false;
  bool closing = false;       // the driver closes: at rest as soon as the actuators stand at their commands
  int32_t rampCounter = 0;
};

// Sets the period and scales the limits per tick; positions stay as they are.
void configureLoop(LoopState& s, uint32_t periodMs, const MotionLimits& limits);

// Submits the accepted commands as the loop's targets (extrapolating along the rate of
// the last two commands). Returns true when the timer was not running, so the caller
// must clear the rest signal and start it; the settle flag is then set.
bool submitTargets(LoopState& s, const Commands& accepted, const Commands& previousAccepted, bool timerRunning);

// Starts the ramp after an enable: the speed limit grows from 0 to the normal limit.
void startRamp(LoopState& s);

// One pass over the six actuators. Returns true when the loop has been at rest longer
// than the idle timeout, or, while closing, as soon as every actuator stands still at
// its accepted command (the caller stops the timer and sets the rest signal).
bool motionLoopPass(LoopState& s, const Commands& accepted);

// Approximate square root by bit manipulation (within a few per cent).
float approximateSqrt(float b);

}  // namespace krv::motion
