// The washout facade the motion server calls: start the model on a tuning file,
// step it once per game frame, close it. Not thread-safe: one caller at a time.
//
// Closed -> washoutInit (0) -> open -> washoutStep ... -> washoutClose -> closed.
#pragma once

namespace krv::motion {

// Results.
inline constexpr int kWashoutOk = 0;
inline constexpr int kWashoutBadInterval = -1;  // washoutStep: dt outside (0, 0.035]
inline constexpr int kWashoutAlreadyOpen = -2;  // washoutInit
inline constexpr int kWashoutNotOpen = -3;      // washoutStep, washoutClose
inline constexpr int kWashoutBadInput = -4;     // washoutStep: an input is not a finite number
inline constexpr int kWashoutNoAccel = -6;      // washoutInit: model ports not found
inline constexpr int kWashoutNoAngVel = -8;
inline constexpr int kWashoutNoAngles = -9;
inline constexpr int kWashoutNoMotOri = -10;
inline constexpr int kWashoutNoMotPos = -11;
inline constexpr int kWashoutFatal = -1000;  // a fatal engine error during the call
// washoutInit also returns the codes of simInit (-101 ... -105, -200).

// Largest step the model accepts (seconds).
inline constexpr float kWashoutMaxStep = 0.035f;

// runName: the tuning run (a path without extension); the engine reads runName.in
// and writes runName.out and runName.log. A tuning file that makes the model's
// first evaluation fatal (a filter with B[0] = 0) ends the process with status 1.
int washoutInit(const char* runName);

// angles: vehicle Euler angles (roll, pitch, yaw); rates: its angular velocity in
// its own frame; accel: its linear acceleration in its own frame. outPos gets the
// platform position (x, y, z), outOri its orientation (roll, pitch, yaw); both are
// zero unless the result is kWashoutOk.
int washoutStep(float dt, const float angles[3], const float rates[3], const float accel[3], float outPos[3],
                float outOri[3]);

int washoutClose();

}  // namespace krv::motion
