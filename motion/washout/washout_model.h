// The washout model: 33 components on the simulation engine, registered, wired and
// evaluated in a fixed order. Every tuning value is an unconnected input read from
// the run's tuning file.
#pragma once

#include "motion/engine/sim_engine.h"
#include "motion/washout/washout_components.h"

namespace krv::motion::washout {

class WashoutModel : public SimModel {
 public:
  void registerComponents() override;
  void connectComponents() override;
  void evaluateModel(bool first) override;

  // Components, in registration order.
  ScalarGain ScaleRollLP;
  Transform XVehicleTM;
  Transform XTiltTM;
  Split LinSpecForce;
  SecondOrderFilter ZHPFilter;
  Sum Gravity;
  SpecificForceLimiter SFLimit;
  SecondOrderFilter RollHPFilter;
  SecondOrderFilter PitchHPFilter;
  SecondOrderFilter YawHPFilter;
  Integrator RollInt;
  Integrator PitchInt;
  Integrator YawInt;
  EulerRates VehAng;
  AngleMatrix Vehicle;
  AngleMatrix Tilt;
  MotionOutput Output;
  SecondOrderFilter XHPFilter;
  SecondOrderFilter YHPFilter;
  AngleSelect Select;
  LowPassFilter PitchLPFilter;
  LowPassFilter RollLPFilter;
  ScalarGain ScalePitchLP;
  Split DesiredSpecForce;
  VectorGain MotionCommand_AccelGains;
  VectorGain MotionCommand_AngRateGains;
  VectorGain MotionCommand_AngleGains;
  Saturation MotionCommand_AngRateLimits;
  Saturation MotionCommand_AngleLimits;
  Split MotionCommand_ThreeSplit;
  AngleMatrix MotionCommand_GravityTM;
  InverseTransform MotionCommand_LocalGrav;
  Difference MotionCommand_SpecForce;
};

}  // namespace krv::motion::washout
