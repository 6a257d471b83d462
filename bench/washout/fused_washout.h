// The washout model's math written as one fused function, without the engine's
// tables, slots or callbacks: the reference the engine-driven step is measured and
// checked against. Same equations, same evaluation order, same predictor-corrector.
#pragma once

#include <cmath>

#include "motion/washout/washout_components.h"

namespace krv::bench {

using motion::washout::angleMatrix;
using motion::washout::kGravity;
using motion::washout::saturate;

// Turns vehicle angles, rates and accelerations into a platform position and attitude. step()
// stores the inputs and advances all states by a predictor and a corrector, calling evaluate()
// after each; evaluate() derives outputs and derivatives from the states and inputs without
// changing either. The derivatives left by one step are the starting slope of the next, so the two
// calls and their order matter. Tilt from the low-pass filters and motion from the high-pass
// filters meet in one rotation matrix, from which the attitude is read.
struct FusedParams {
  double accelGain[3], rateGain[3], angleGain[3];
  double rateUpper[3], rateLower[3], angleUpper[3], angleLower[3];
  double gravity[3];
  double sfUpper[3], sfLower[3], xyLimiting;
  // Second-order filters: 0 roll, 1 pitch, 2 yaw, 3 x, 4 y, 5 z.
  double hpA[6][3], hpB[6][3];
  // Low-pass filters: 0 pitch, 1 roll.
  double lpA[2][2], lpB[2][3];
  double scaleRoll, scalePitch, gravitySigIn2, tiltYaw, angleFlag;
};

// States, in one array so the integrator is a plain loop.
enum : int {
  kRollInt, kPitchInt, kYawInt,
  kHp,                   // 6 filters x {InI, InII, OutI, OutII}
  // The middle slot is the filter's output itself, so evaluate() can read it before this pass has
  // computed the filter's input.
  kLp = kHp + 24,        // 2 filters x {InI, Out, OutI}
  kRollState = kLp + 6,
  kPitchState,
  kFusedStates
};

class FusedWashout {
 public:
  // Fills the derivatives for zero states and zero inputs, because the first step uses them before
  // it evaluates anything.
  explicit FusedWashout(const FusedParams& p) : p_(p) { evaluate(); }

  void step(float dtf, const float angles[3], const float rates[3], const float accel[3], float pos[3],
            float ori[3]) {
    for (int i = 0; i < 3; ++i) {
      accel_[i] = accel[i];
      angles_[i] = angles[i];
      rates_[i] = rates[i];
    }
    double dt = dtf;
    double x[kFusedStates], k1[kFusedStates];
    for (int i = 0; i < kFusedStates; ++i) {
      x[i] = s_[i];
      // This slope still belongs to the previous step's inputs. With x = 1, slope 2 and dt = 0.01
      // the prediction is 1.02; if the slope there is 4, the corrected state is 1 + (4 + 2) * 0.01
      // * 0.5 = 1.03.
      k1[i] = d_[i];
      s_[i] = x[i] + dt * d_[i];
    }
    evaluate();
    for (int i = 0; i < kFusedStates; ++i) s_[i] = x[i] + (d_[i] + k1[i]) * dt * 0.5;
    // Brings outputs and derivatives in line with the corrected states; without it the outputs
    // would come from the prediction.
    evaluate();
    for (int i = 0; i < 3; ++i) {
      pos[i] = static_cast<float>(motPos_[i]);
      ori[i] = static_cast<float>(motOri_[i]);
    }
  }

 private:
  // Solves the filter for its present output from the input and the running integrals of input and
  // output, so no derivative of the input is needed. hpB[f][0] must not be zero.
  double hpOut(int f, double in) const {
    const double* st = s_ + kHp + 4 * f;
    return (p_.hpA[f][0] * in + p_.hpA[f][1] * st[0] + p_.hpA[f][2] * st[1] - p_.hpB[f][1] * st[2] -
            p_.hpB[f][2] * st[3]) /
           p_.hpB[f][0];
  }
  // Chains the integrals: the last slot becomes the output integrated twice. It must get the same
  // input that hpOut() used.
  void hpDeriv(int f, double in, double out) {
    const double* st = s_ + kHp + 4 * f;
    double* dd = d_ + kHp + 4 * f;
    dd[0] = in;
    dd[1] = st[0];
    dd[2] = out;
    dd[3] = st[2];
  }
  void lpDeriv(int f, double in) {
    const double* st = s_ + kLp + 3 * f;
    double* dd = d_ + kLp + 3 * f;
    dd[0] = in;
    dd[1] = (p_.lpA[f][0] * in + p_.lpA[f][1] * st[0] - p_.lpB[f][1] * st[1] - p_.lpB[f][2] * st[2]) / p_.lpB[f][0];
    dd[2] = st[1];
  }

  void evaluate() {
    const double rollInt = s_[kRollInt], pitchInt = s_[kPitchInt], yawInt = s_[kYawInt];
    const double pitchLp = s_[kLp + 3 * 0 + 1], rollLp = s_[kLp + 3 * 1 + 1];
    double accG[3], rateL[3], angL[3];
    for (int i = 0; i < 3; ++i) {
      accG[i] = p_.accelGain[i] * accel_[i];
      rateL[i] = saturate(p_.rateGain[i] * rates_[i], p_.rateUpper[i], p_.rateLower[i]);
      angL[i] = saturate(p_.angleGain[i] * angles_[i], p_.angleUpper[i], p_.angleLower[i]);
    }
    const double tiltRoll = p_.scaleRoll * rollLp, tiltPitch = p_.scalePitch * pitchLp;
    double gTM[9], tiltTM[9], vehTM[9];
    angleMatrix(angL[0], angL[1], angL[2], gTM);
    double sf[3];
    // Indices i, 3 + i and 6 + i walk down a column, so gravity is multiplied by the transpose of
    // gTM.
    for (int i = 0; i < 3; ++i)
      sf[i] = accG[i] - (gTM[i] * p_.gravity[0] + gTM[3 + i] * p_.gravity[1] + gTM[6 + i] * p_.gravity[2]);
    angleMatrix(tiltRoll, tiltPitch, p_.tiltYaw, tiltTM);
    // Only exactly 1.0 selects the lagged input angles; other values use the integrated high-pass
    // rates.
    const bool follow = p_.angleFlag == 1.0;
    const double rollOut = follow ? s_[kRollState] : rollInt;
    const double pitchOut = follow ? s_[kPitchState] : pitchInt;
    // Euler rates at the platform attitude.
    const double sphi = std::sin(rollOut), cphi = std::cos(rollOut);
    const double qr = rateL[1] * sphi + rateL[2] * cphi;
    // Pitch must stay away from a quarter turn, where the tangent and 1 / cos grow without bound.
    const double eRate[3] = {rateL[0] + std::tan(pitchOut) * qr, rateL[1] * cphi - rateL[2] * sphi,
                             qr / std::cos(pitchOut)};
    angleMatrix(rollOut, pitchOut, yawInt, vehTM);
    double xv[3];
    for (int i = 0; i < 3; ++i) xv[i] = vehTM[3 * i] * sf[0] + vehTM[3 * i + 1] * sf[1] + vehTM[3 * i + 2] * sf[2];
    // Specific-force limit.
    double lz = saturate(xv[2] + kGravity, p_.sfUpper[2], p_.sfLower[2]);
    double lx = saturate(xv[0], p_.sfUpper[0], p_.sfLower[0]);
    double ly = saturate(xv[1], p_.sfUpper[1], p_.sfLower[1]);
    // Zero switches this limit off. Both axes shrink by one factor to keep the direction: (6, 8)
    // with limit 5 becomes (3, 4).
    if (p_.xyLimiting != 0.0) {
      double m = std::sqrt(lx * lx + ly * ly);
      double limit = m < p_.xyLimiting ? m : p_.xyLimiting;
      if (m != 0.0) {
        lx = lx * limit / m;
        ly = ly * limit / m;
      } else {
        lx = ly = 0.0;
      }
    }
    // Gravity was added before the z limit and is taken off again here, so a z of -kGravity counts
    // as 0 against the bounds.
    const double sfl[3] = {lx, ly, lz - kGravity};
    double hp[6];
    for (int f = 0; f < 3; ++f) hp[f] = hpOut(f, eRate[f]);
    double xt[3];
    for (int i = 0; i < 3; ++i)
      xt[i] = tiltTM[3 * i] * sfl[0] + tiltTM[3 * i + 1] * sfl[1] + tiltTM[3 * i + 2] * sfl[2];
    const double zIn = xt[2] + p_.gravitySigIn2;
    const double hpIn[6] = {eRate[0], eRate[1], eRate[2], xt[0], xt[1], zIn};
    for (int f = 3; f < 6; ++f) hp[f] = hpOut(f, hpIn[f]);
    // Output.
    double C[9];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        C[3 * r + k] = tiltTM[3 * r] * vehTM[k] + tiltTM[3 * r + 1] * vehTM[3 + k] + tiltTM[3 * r + 2] * vehTM[6 + k];
    const double pitch = std::atan2(-C[6], std::sqrt(C[0] * C[0] + C[3] * C[3]));
    const double cp = std::cos(pitch);
    motOri_[1] = pitch;
    // The square root is never negative, so pitch stays within a quarter turn either way. At cp =
    // 0 roll and yaw turn about the same axis; yaw is then set to 0 and roll takes the whole turn.
    if (cp != 0.0) {
      motOri_[2] = std::atan2(C[3] / cp, C[0] / cp);
      motOri_[0] = std::atan2(C[7] / cp, C[8] / cp);
    } else {
      motOri_[2] = 0.0;
      motOri_[0] = std::atan2(C[1], C[4]);
    }
    // The filtered acceleration integrated twice is the displacement; x reads state 18.
    for (int i = 0; i < 3; ++i) motPos_[i] = s_[kHp + 4 * (3 + i) + 3];
    // Derivatives.
    for (int f = 0; f < 6; ++f) hpDeriv(f, hpIn[f], hp[f]);
    d_[kRollInt] = hp[0];
    d_[kPitchInt] = hp[1];
    d_[kYawInt] = hp[2];
    // A first-order lag with time constant 1/20 in the unit of dt: a gap of 0.1 gives a slope of
    // 2.
    d_[kRollState] = follow ? (angL[0] - s_[kRollState]) * 20.0 : 0.0;
    d_[kPitchState] = follow ? (angL[1] - s_[kPitchState]) * 20.0 : 0.0;
    lpDeriv(0, sfl[0]);
    lpDeriv(1, sfl[1]);
  }

  FusedParams p_;
  double s_[kFusedStates] = {};
  // Between steps this holds the slopes for the present s_ and the last inputs.
  double d_[kFusedStates] = {};
  double accel_[3] = {}, angles_[3] = {}, rates_[3] = {};
  double motPos_[3] = {}, motOri_[3] = {};
};

}  // namespace krv::bench
