// The component kinds of the washout model. Each kind registers its inputs, states
// and outputs with the engine (in the order that fixes the echo file's lines) and
// computes its outputs and, where it has states, their derivatives.
#pragma once

#include <cmath>

#include "motion/engine/sim_engine.h"

namespace krv::motion::washout {

using Real = SimRealVar;

// g as the single-precision 9.81 widened to double (9.8100004196167).
inline constexpr double kGravity = static_cast<double>(9.81f);

// Yaw-pitch-roll direction-cosine matrix M = Rz(yaw) * Ry(pitch) * Rx(roll), row-major.
inline void angleMatrix(double roll, double pitch, double yaw, Real* tm) {
  // tm must have room for nine elements. The matrix turns a vector from the rotated frame into the
  // reference frame: with yaw = pi/2 and the other angles 0, tm[0] is about 0 and tm[3] is 1, so
  // (1, 0, 0) becomes (0, 1, 0).
  double sr = std::sin(roll), cr = std::cos(roll);
  double sp = std::sin(pitch), cp = std::cos(pitch);
  double sy = std::sin(yaw), cy = std::cos(yaw);
  tm[0] = cp * cy;
  tm[1] = sr * sp * cy - cr * sy;
  tm[2] = cr * sp * cy + sr * sy;
  tm[3] = cp * sy;
  tm[4] = sr * sp * sy + cr * cy;
  tm[5] = cr * sp * sy - sr * cy;
  tm[6] = -sp;
  tm[7] = sr * cp;
  tm[8] = cr * cp;
}

// Upper first: above UpperLimit gives UpperLimit, else below LowerLimit gives LowerLimit.
inline double saturate(double v, double upper, double lower) {
  // A NaN fails both comparisons and is returned unchanged.
  if (v > upper) return upper;
  if (v < lower) return lower;
  return v;
}

// Registration passes the address of the input pointers, which the struct does not set itself, so
// outputs() may run only once they have been connected. This holds for the other component kinds
// as well.
struct ScalarGain {
  Real* SigIn;
  Real* Gain;
  Real SigOut[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 1);
    registerInput(c, &Gain, "Gain", "Gain", "ND", 1);
    registerOutput(c, SigOut, "SigOut", "Output Signal", "ND", 1);
  }
  void outputs() { SigOut[0] = Gain[0] * SigIn[0]; }
};

// Multiplies element by element, one gain per axis; the axes do not mix.
struct VectorGain {
  Real* SigIn;
  Real* Gain;
  Real SigOut[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 3);
    registerInput(c, &Gain, "Gain", "Gain", "ND", 3);
    registerOutput(c, SigOut, "SigOut", "Output Signal", "ND", 3);
  }
  void outputs() {
    for (int i = 0; i < 3; ++i) SigOut[i] = Gain[i] * SigIn[i];
  }
};

// Computes TM * Vector with TM stored by rows. Vector must not point at this component's own
// VectorOut, because element 0 would be overwritten before the later rows read it.
struct Transform {
  Real* Vector;
  Real* TM;
  Real VectorOut[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &Vector, "Vector", "Input Vector", "ND", 3);
    registerInput(c, &TM, "TM", "Transformation Matrix", "ND", 9);
    registerOutput(c, VectorOut, "VectorOut", "Output Vector", "ND", 3);
  }
  void outputs() {
    for (int i = 0; i < 3; ++i) VectorOut[i] = TM[3 * i] * Vector[0] + TM[3 * i + 1] * Vector[1] + TM[3 * i + 2] * Vector[2];
  }
};

// Multiplies by the transpose of TM, which equals the inverse only for a pure rotation such as
// angleMatrix builds. It undoes Transform: with the matrix for yaw = pi/2, (0, 1, 0) goes back to
// (1, 0, 0).
struct InverseTransform {
  Real* Vector;
  Real* TM;
  Real VectorOut[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &Vector, "Vector", "Input Vector", "ND", 3);
    registerInput(c, &TM, "TM", "Transformation Matrix", "ND", 9);
    registerOutput(c, VectorOut, "VectorOut", "Output Vector", "ND", 3);
  }
  void outputs() {
    for (int i = 0; i < 3; ++i) VectorOut[i] = TM[i] * Vector[0] + TM[3 + i] * Vector[1] + TM[6 + i] * Vector[2];
  }
};

// Breaks a three-element signal into separate one-element outputs, the size that the scalar kinds
// such as ScalarGain and the filters take as input.
struct Split {
  Real* SigIn;
  Real SigOut1[1] = {0}, SigOut2[1] = {0}, SigOut3[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn, "SigIn", "Split Input Connector", "ND", 3);
    registerOutput(c, SigOut1, "SigOut1", "Split Signal Output", "ND", 1);
    registerOutput(c, SigOut2, "SigOut2", "Split Signal Output", "ND", 1);
    registerOutput(c, SigOut3, "SigOut3", "Split Signal Output", "ND", 1);
  }
  void outputs() {
    SigOut1[0] = SigIn[0];
    SigOut2[0] = SigIn[1];
    SigOut3[0] = SigIn[2];
  }
};

struct Sum {
  Real* SigIn1;
  Real* SigIn2;
  Real SigOut[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn1, "SigIn1", "Input Signal 1", "ND", 1);
    registerInput(c, &SigIn2, "SigIn2", "Input Signal 2", "ND", 1);
    registerOutput(c, SigOut, "SigOut", "Sum of Input Signal 1 and 2", "ND", 1);
  }
  void outputs() { SigOut[0] = SigIn1[0] + SigIn2[0]; }
};

struct Difference {
  Real* SigInP;
  Real* SigInM;
  Real SigOut[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &SigInP, "SigInP", "Input Signal +", "ND", 3);
    registerInput(c, &SigInM, "SigInM", "Input Signal -", "ND", 3);
    registerOutput(c, SigOut, "SigOut", "Output Difference", "ND", 3);
  }
  void outputs() {
    for (int i = 0; i < 3; ++i) SigOut[i] = SigInP[i] - SigInM[i];
  }
};

// Each axis has its own pair of limits, so clamping one axis can change the direction of the
// vector.
struct Saturation {
  Real* SigIn;
  Real* UpperLimit;
  Real* LowerLimit;
  Real SigOut[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 3);
    registerInput(c, &UpperLimit, "UpperLimit", "Upper Limit", "ND", 3);
    registerInput(c, &LowerLimit, "LowerLimit", "Lower Limit", "ND", 3);
    registerOutput(c, SigOut, "SigOut", "Saturated Output Signal", "ND", 3);
  }
  void outputs() {
    for (int i = 0; i < 3; ++i) SigOut[i] = saturate(SigIn[i], UpperLimit[i], LowerLimit[i]);
  }
};

// The output is the state itself and does not depend on the input of the same evaluation. SigIn
// has to be current when derivatives() runs, not when outputs() does.
struct Integrator {
  Real* SigIn;
  Real x1[1] = {0}, dx1[1] = {0};
  Real SigOut[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 1);
    registerState(c, x1, dx1, "x1", "Integral of Input Signal", "ND", 1);
    registerOutput(c, SigOut, "SigOut", "Output Signal", "ND", 1);
  }
  void outputs() { SigOut[0] = x1[0]; }
  void derivatives() { dx1[0] = SigIn[0]; }
};

// (A0 s^2 + A1 s + A2) / (B0 s^2 + B1 s + B2), realised with integrals.
struct SecondOrderFilter {
  // Kept from registerAs so that the fatal message can name the filter.
  const char* name = "";
  Real* SigIn;
  Real* A;
  Real* B;
  // The filter equation divided by s^2 leaves only integrals, so the input is never
  // differentiated. These four states are the first and second integrals of input and output.
  Real InI[1] = {0}, InII[1] = {0}, OutI[1] = {0}, OutII[1] = {0};
  Real dInI[1] = {0}, dInII[1] = {0}, dOutI[1] = {0}, dOutII[1] = {0};
  Real SigOut[1] = {0}, SigOutI[1] = {0}, SigOutII[1] = {0};
  void registerAs(const char* c) {
    name = c;
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 1);
    registerInput(c, &A, "A", "Transfer Function Numerator", "ND", 3);
    registerInput(c, &B, "B", "Transfer Function Denominator", "ND", 3);
    registerState(c, InI, dInI, "InI", "Integral of Input Signal", "ND", 1);
    registerState(c, InII, dInII, "InII", "Second Integral of Input Signal", "ND", 1);
    registerState(c, OutI, dOutI, "OutI", "Integral of Output Signal", "ND", 1);
    registerState(c, OutII, dOutII, "OutII", "Second Integral of Output Signal", "ND", 1);
    registerOutput(c, SigOut, "SigOut", "Output Signal", "ND", 1);
    registerOutput(c, SigOutI, "SigOutI", "Integral of Output Signal", "ND", 1);
    registerOutput(c, SigOutII, "SigOutII", "Second Integral of Output Signal", "ND", 1);
  }
  void outputs(bool first) {
    // Checked on the first evaluation only, so B[0] must stay nonzero for the rest of the run.
    if (first && B[0] == 0.0) SimFatal("Transfer Function %s B[0] is zero\n", name);
    // Solves B0*y = A0*u + A1*InI + A2*InII - B1*OutI - B2*OutII for y. With A0 nonzero the input
    // acts at once, so SigIn must be computed before this runs. Example: A = (1, 0, 0), B = (1, 2,
    // 1), zero states and an input of 1 give SigOut = 1; once OutI has grown to 0.1, with OutII
    // still near 0, it has dropped to about 0.8.
    SigOut[0] = (A[0] * SigIn[0] + A[1] * InI[0] + A[2] * InII[0] - B[1] * OutI[0] - B[2] * OutII[0]) / B[0];
    SigOutI[0] = OutI[0];
    SigOutII[0] = OutII[0];
  }
  void derivatives() {
    dInI[0] = SigIn[0];
    dInII[0] = InI[0];
    // Uses the SigOut of this evaluation, so outputs() has to run before derivatives(); otherwise
    // the output integrals would follow a stale value.
    dOutI[0] = SigOut[0];
    dOutII[0] = OutI[0];
  }
};

// (A0 s + A1) / (B0 s^2 + B1 s + B2).
struct LowPassFilter {
  // Kept for the fatal message, as in SecondOrderFilter.
  const char* name = "";
  Real* SigIn;
  Real* A;
  Real* B;
  // Here the output is itself a state, because the numerator is one order lower than the
  // denominator. A jump in the input therefore changes the slope of the output and not its value.
  Real InI[1] = {0}, Out[1] = {0}, OutI[1] = {0};
  Real dInI[1] = {0}, dOut[1] = {0}, dOutI[1] = {0};
  Real SigOut[1] = {0}, SigOutI[1] = {0};
  void registerAs(const char* c) {
    name = c;
    registerInput(c, &SigIn, "SigIn", "Input Signal", "ND", 1);
    registerInput(c, &A, "A", "Transfer Function Numerator", "ND", 2);
    registerInput(c, &B, "B", "Transfer Function Denominator", "ND", 3);
    registerState(c, InI, dInI, "InI", "Integral of Input Signal", "ND", 1);
    registerState(c, Out, dOut, "Out", "Output Signal State", "ND", 1);
    registerState(c, OutI, dOutI, "OutI", "Integral of Output Signal", "ND", 1);
    registerOutput(c, SigOut, "SigOut", "Output Signal", "ND", 1);
    registerOutput(c, SigOutI, "SigOutI", "Integral of Output Signal", "ND", 1);
  }
  void outputs() {
    SigOut[0] = Out[0];
    SigOutI[0] = OutI[0];
  }
  // first is true exactly while the engine is in SIM_INIT.
  void derivatives(bool first) {
    // The check sits here and not in outputs() because this is where the division by B[0] happens.
    if (first && B[0] == 0.0) SimFatal("Transfer Function %s B[0] is zero\n", name);
    dInI[0] = SigIn[0];
    // The filter equation divided by s and solved for the derivative of the output. At rest with a
    // constant input the output is A1/B2 times that input: A = (0, 4), B = (1, 2, 4) and an input
    // of 1 settle at 1.
    dOut[0] = (A[0] * SigIn[0] + A[1] * InI[0] - B[1] * Out[0] - B[2] * OutI[0]) / B[0];
    dOutI[0] = Out[0];
  }
};

struct AngleMatrix {
  Real* EulerAngle0;
  Real* EulerAngle1;
  Real* EulerAngle2;
  // Starts as the identity, so a reader that comes before the first outputs() sees no rotation.
  Real TM[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  void registerAs(const char* c) {
    registerInput(c, &EulerAngle0, "EulerAngle0", "Euler Angle Roll", "ND", 1);
    registerInput(c, &EulerAngle1, "EulerAngle1", "Euler Angle Pitch", "ND", 1);
    registerInput(c, &EulerAngle2, "EulerAngle2", "Euler Angle Yaw", "ND", 1);
    registerOutput(c, TM, "TM", "Transformation Matrix", "ND", 9);
  }
  void outputs() { angleMatrix(EulerAngle0[0], EulerAngle1[0], EulerAngle2[0], TM); }
};

// Converts body angular velocity to the rates of the roll, pitch and yaw angles, which are what
// can be integrated into Euler angles. The two differ as soon as the body is tilted.
struct EulerRates {
  Real* LocalAngVel;
  Real* EulerAngle0;
  Real* EulerAngle1;
  Real* EulerAngle2;
  Real EulerRate0[1] = {0}, EulerRate1[1] = {0}, EulerRate2[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &LocalAngVel, "LocalAngVel", "Local Angular Velocity", "rad/sec", 3);
    registerInput(c, &EulerAngle0, "EulerAngle0", "Euler Angle Roll", "rad", 1);
    registerInput(c, &EulerAngle1, "EulerAngle1", "Euler Angle Pitch", "rad", 1);
    registerInput(c, &EulerAngle2, "EulerAngle2", "Euler Angle Yaw", "rad", 1);
    registerOutput(c, EulerRate0, "EulerRate0", "Euler Angle Rate Roll", "rad/sec", 1);
    registerOutput(c, EulerRate1, "EulerRate1", "Euler Angle Rate Pitch", "rad/sec", 1);
    registerOutput(c, EulerRate2, "EulerRate2", "Euler Angle Rate Yaw", "rad/sec", 1);
  }
  void outputs() {
    double p = LocalAngVel[0], q = LocalAngVel[1], r = LocalAngVel[2];
    double sphi = std::sin(EulerAngle0[0]), cphi = std::cos(EulerAngle0[0]);
    double theta = EulerAngle1[0];
    // The part of the body rates that turns about the reference vertical, before the correction
    // for pitch; roll and yaw rate share it.
    double qr = q * sphi + r * cphi;
    // tan and 1/cos grow without bound towards a pitch of pi/2, so pitch has to stay clear of it.
    // Example: roll 0, pitch 0.5 and r = 1 give a roll rate of 0.546, a pitch rate of 0 and a yaw
    // rate of 1.140.
    EulerRate0[0] = p + std::tan(theta) * qr;
    EulerRate1[0] = q * cphi - r * sphi;
    EulerRate2[0] = qr / std::cos(theta);
  }
};

// Limits in two stages: first each axis against its own pair of limits, then, if XYLimiting is
// nonzero, the length of the x-y part. z takes no part in the second stage.
struct SpecificForceLimiter {
  Real* SpecForce;
  Real* UpperLimit;
  Real* LowerLimit;
  Real* XYLimiting;
  Real SpecForceLim[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &SpecForce, "SpecForce", "Specific Force", "m/s/s", 3);
    registerInput(c, &UpperLimit, "UpperLimit", "Upper Limit", "m/s/s", 3);
    registerInput(c, &LowerLimit, "LowerLimit", "Lower Limit", "m/s/s", 3);
    registerInput(c, &XYLimiting, "XYLimiting", "Radial XY Limit 0-Off", "ND", 1);
    registerOutput(c, SpecForceLim, "SpecForceLim", "Limited Specific Force", "m/s/s", 3);
  }
  void outputs() {
    // Gravity is taken out of z before limiting and put back at the end, so the z limits are
    // centred on rest, where SpecForce[2] is about -9.81. With limits of +-5, an input of -20
    // becomes -10.19, is clamped to -5 and leaves as -14.81.
    double v[3] = {SpecForce[0], SpecForce[1], SpecForce[2] + kGravity};
    double z = saturate(v[2], UpperLimit[2], LowerLimit[2]);
    double x = saturate(v[0], UpperLimit[0], LowerLimit[0]);
    double y = saturate(v[1], UpperLimit[1], LowerLimit[1]);
    if (XYLimiting[0] != 0.0) {
      double m = std::sqrt(x * x + y * y);
      // Scaling both components by limit / m keeps their direction. x = 3, y = 4 and XYLimiting =
      // 2.5 give m = 5 and the result (1.5, 2); a vector shorter than the limit keeps its length.
      double limit = m < XYLimiting[0] ? m : XYLimiting[0];
      // Avoids 0/0, which would put NaN into the outputs.
      if (m != 0.0) {
        x = x * limit / m;
        y = y * limit / m;
      } else {
        x = y = 0.0;
      }
    }
    SpecForceLim[0] = x;
    SpecForceLim[1] = y;
    SpecForceLim[2] = z - kGravity;
  }
};

// Chooses between the tilt angles at RollIn and PitchIn and a smoothed copy of the commanded
// angles. The yaw element of MotAngles is not used.
struct AngleSelect {
  Real* RollIn;
  Real* PitchIn;
  Real* MotAngles;
  Real* AngleFlag;
  Real RollState[1] = {0}, PitchState[1] = {0};
  Real dRollState[1] = {0}, dPitchState[1] = {0};
  Real RollOut[1] = {0}, PitchOut[1] = {0};
  void registerAs(const char* c) {
    registerInput(c, &RollIn, "RollIn", "Roll Input", "ND", 1);
    registerInput(c, &PitchIn, "PitchIn", "Pitch Input", "ND", 1);
    registerInput(c, &MotAngles, "MotAngles", "Commanded Motion Angles", "ND", 3);
    registerInput(c, &AngleFlag, "AngleFlag", "Use Angles 1-Yes: 0-No", "ND", 1);
    // Outputs are registered before states here, unlike in Integrator and the filters. Keep this
    // order, since it decides the order of the echo file's lines.
    registerOutput(c, RollOut, "RollOut", "Roll Output", "rad", 1);
    registerOutput(c, PitchOut, "PitchOut", "Pitch Output", "rad", 1);
    registerState(c, RollState, dRollState, "RollState", "LowPass Filter Roll", "rad", 1);
    registerState(c, PitchState, dPitchState, "PitchState", "LowPass Filter Pitch", "rad", 1);
  }
  void outputs() {
    // Exact comparison: any value other than 1, such as 0.5 or 2, counts as off.
    bool follow = AngleFlag[0] == 1.0;
    RollOut[0] = follow ? RollState[0] : RollIn[0];
    PitchOut[0] = follow ? PitchState[0] : PitchIn[0];
  }
  void derivatives() {
    if (AngleFlag[0] == 1.0) {
      // A first-order lag with a time constant of 1/20 = 0.05 s. For a step to 0.1 rad from 0 the
      // state is at about 0.063 after 0.05 s, so a jump in the command does not reach the output
      // as a jump.
      dRollState[0] = (MotAngles[0] - RollState[0]) * 20.0;
      dPitchState[0] = (MotAngles[1] - PitchState[0]) * 20.0;
    } else {
      // Zero derivatives freeze the states while the flag is off; if it is turned on again,
      // smoothing resumes from the held angles and not from zero.
      dRollState[0] = 0.0;
      dPitchState[0] = 0.0;
    }
  }
};

// Joins the tilt and vehicle rotations into one orientation and turns it back into roll, pitch and
// yaw; the filtered positions pass straight through.
struct MotionOutput {
  Real* TiltTM;
  Real* VehicleTM;
  Real* FiltXPos;
  Real* FiltYPos;
  Real* FiltZPos;
  Real MotPos[3] = {0, 0, 0};
  Real MotOri[3] = {0, 0, 0};
  void registerAs(const char* c) {
    registerInput(c, &TiltTM, "TiltTM", "Tilt Transformation Matrix", "ND", 9);
    registerInput(c, &VehicleTM, "VehicleTM", "Vehicle Transformation Matrix", "ND", 9);
    registerInput(c, &FiltXPos, "FiltXPos", "Filtered X Position", "m", 1);
    registerInput(c, &FiltYPos, "FiltYPos", "Filtered Y Position", "m", 1);
    registerInput(c, &FiltZPos, "FiltZPos", "Filtered Z Position", "m", 1);
    registerOutput(c, MotPos, "MotPos", "Motion Position", "m", 3);
    registerOutput(c, MotOri, "MotOri", "Motion Ori", "rad", 3);
  }
  void outputs() {
    // C = TiltTM * VehicleTM: the vehicle rotation acts on a vector first, the tilt second.
    // Swapping the factors gives another orientation, as rotations do not commute.
    double C[9];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        C[3 * r + k] = TiltTM[3 * r] * VehicleTM[k] + TiltTM[3 * r + 1] * VehicleTM[3 + k] +
                       TiltTM[3 * r + 2] * VehicleTM[6 + k];
    // Reads the layout of angleMatrix backwards: C[6] is -sin(pitch), and C[0] and C[3] together
    // have the length |cos(pitch)|. The root is not negative, so pitch lies within +-pi/2.
    double pitch = std::atan2(-C[6], std::sqrt(C[0] * C[0] + C[3] * C[3]));
    double cp = std::cos(pitch);
    MotOri[1] = pitch;
    if (cp != 0.0) {
      // cp is positive here, so the division keeps the quadrant that atan2 sees. With an identity
      // tilt and a vehicle matrix built from (0.1, 0.2, 0.3), MotOri is (0.1, 0.2, 0.3) again.
      MotOri[2] = std::atan2(C[3] / cp, C[0] / cp);
      MotOri[0] = std::atan2(C[7] / cp, C[8] / cp);
    } else {
      MotOri[2] = 0.0;
      MotOri[0] = std::atan2(C[1], C[4]);
    }
    MotPos[0] = FiltXPos[0];
    MotPos[1] = FiltYPos[0];
    MotPos[2] = FiltZPos[0];
  }
};

}  // namespace krv::motion::washout
