/*
 * Evaluates a signal network that turns scaled acceleration, angular rate and attitude into the
 * inputs of Output. The acceleration branch is combined with gravity, rotated by the Vehicle
 * matrix and limited, then splits into a tilt path through the low-pass filters and a translation
 * path through the X, Y and Z high-pass filters. Angular rates pass VehAng, three high-pass
 * filters and the integrators, whose angles steer VehAng and Vehicle in turn. Components read each
 * other through pointers set in connectComponents(), so evaluateModel() relies on that wiring.
 */
#include "motion/washout/washout_model.h"

namespace krv::motion::washout {

// Three of these names are passed as strings to connectExternal() in connectComponents(), so
// renaming one means changing both places.
void WashoutModel::registerComponents() {
  ScaleRollLP.registerAs("ScaleRollLP");
  XVehicleTM.registerAs("XVehicleTM");
  XTiltTM.registerAs("XTiltTM");
  LinSpecForce.registerAs("LinSpecForce");
  ZHPFilter.registerAs("ZHPFilter");
  Gravity.registerAs("Gravity");
  SFLimit.registerAs("SFLimit");
  RollHPFilter.registerAs("RollHPFilter");
  PitchHPFilter.registerAs("PitchHPFilter");
  YawHPFilter.registerAs("YawHPFilter");
  RollInt.registerAs("RollInt");
  PitchInt.registerAs("PitchInt");
  YawInt.registerAs("YawInt");
  VehAng.registerAs("VehAng");
  Vehicle.registerAs("Vehicle");
  Tilt.registerAs("Tilt");
  Output.registerAs("Output");
  XHPFilter.registerAs("XHPFilter");
  YHPFilter.registerAs("YHPFilter");
  Select.registerAs("Select");
  PitchLPFilter.registerAs("PitchLPFilter");
  RollLPFilter.registerAs("RollLPFilter");
  ScalePitchLP.registerAs("ScalePitchLP");
  DesiredSpecForce.registerAs("DesiredSpecForce");
  MotionCommand_AccelGains.registerAs("MotionCommand_AccelGains");
  MotionCommand_AngRateGains.registerAs("MotionCommand_AngRateGains");
  MotionCommand_AngleGains.registerAs("MotionCommand_AngleGains");
  MotionCommand_AngRateLimits.registerAs("MotionCommand_AngRateLimits");
  MotionCommand_AngleLimits.registerAs("MotionCommand_AngleLimits");
  MotionCommand_ThreeSplit.registerAs("MotionCommand_ThreeSplit");
  MotionCommand_GravityTM.registerAs("MotionCommand_GravityTM");
  MotionCommand_LocalGrav.registerAs("MotionCommand_LocalGrav");
  MotionCommand_SpecForce.registerAs("MotionCommand_SpecForce");
}

void WashoutModel::connectComponents() {
  // One connection: the address of a component's input pointer, and the signal it will point at.
  // Source addresses are read while the table is built, so they must be final by then.
  struct Wire {
    Real** input;
    Real* source;
  };
  // input <- source, in the order of the component table.
  const Wire wires[] = {
      {&ScaleRollLP.SigIn, RollLPFilter.SigOut},
      {&XVehicleTM.Vector, MotionCommand_SpecForce.SigOut},
      {&XVehicleTM.TM, Vehicle.TM},
      {&XTiltTM.Vector, SFLimit.SpecForceLim},
      {&XTiltTM.TM, Tilt.TM},
      {&LinSpecForce.SigIn, XTiltTM.VectorOut},
      {&ZHPFilter.SigIn, Gravity.SigOut},
      {&Gravity.SigIn1, LinSpecForce.SigOut3},
      {&SFLimit.SpecForce, XVehicleTM.VectorOut},
      {&RollHPFilter.SigIn, VehAng.EulerRate0},
      {&PitchHPFilter.SigIn, VehAng.EulerRate1},
      {&YawHPFilter.SigIn, VehAng.EulerRate2},
      {&RollInt.SigIn, RollHPFilter.SigOut},
      {&PitchInt.SigIn, PitchHPFilter.SigOut},
      {&YawInt.SigIn, YawHPFilter.SigOut},
      {&VehAng.LocalAngVel, MotionCommand_AngRateLimits.SigOut},
      {&VehAng.EulerAngle0, Select.RollOut},
      {&VehAng.EulerAngle1, Select.PitchOut},
      {&VehAng.EulerAngle2, YawInt.SigOut},
      {&Vehicle.EulerAngle0, Select.RollOut},
      {&Vehicle.EulerAngle1, Select.PitchOut},
      {&Vehicle.EulerAngle2, YawInt.SigOut},
      {&Tilt.EulerAngle0, ScaleRollLP.SigOut},
      {&Tilt.EulerAngle1, ScalePitchLP.SigOut},
      {&Output.TiltTM, Tilt.TM},
      {&Output.VehicleTM, Vehicle.TM},
      {&Output.FiltXPos, XHPFilter.SigOutII},
      {&Output.FiltYPos, YHPFilter.SigOutII},
      {&Output.FiltZPos, ZHPFilter.SigOutII},
      {&XHPFilter.SigIn, LinSpecForce.SigOut1},
      {&YHPFilter.SigIn, LinSpecForce.SigOut2},
      {&Select.RollIn, RollInt.SigOut},
      {&Select.PitchIn, PitchInt.SigOut},
      {&Select.MotAngles, MotionCommand_AngleLimits.SigOut},
      {&PitchLPFilter.SigIn, DesiredSpecForce.SigOut1},
      {&RollLPFilter.SigIn, DesiredSpecForce.SigOut2},
      {&ScalePitchLP.SigIn, PitchLPFilter.SigOut},
      {&DesiredSpecForce.SigIn, SFLimit.SpecForceLim},
      {&MotionCommand_AngRateLimits.SigIn, MotionCommand_AngRateGains.SigOut},
      {&MotionCommand_AngleLimits.SigIn, MotionCommand_AngleGains.SigOut},
      {&MotionCommand_ThreeSplit.SigIn, MotionCommand_AngleLimits.SigOut},
      {&MotionCommand_GravityTM.EulerAngle0, MotionCommand_ThreeSplit.SigOut1},
      {&MotionCommand_GravityTM.EulerAngle1, MotionCommand_ThreeSplit.SigOut2},
      {&MotionCommand_GravityTM.EulerAngle2, MotionCommand_ThreeSplit.SigOut3},
      {&MotionCommand_LocalGrav.TM, MotionCommand_GravityTM.TM},
      {&MotionCommand_SpecForce.SigInP, MotionCommand_AccelGains.SigOut},
      {&MotionCommand_SpecForce.SigInM, MotionCommand_LocalGrav.VectorOut},
  };
  // Stores an address and copies no value: a later read through the input sees whatever the source
  // holds at that moment, which is why the order in evaluateModel() matters.
  for (const Wire& w : wires) *w.input = w.source;

  // The three inputs the caller writes every step.
  connectExternal("MotionCommand_AccelGains", "SigIn", "MotionCommand", "LocalLinAccel");
  // Component and input are strings here, unlike in the table above, so the compiler cannot catch
  // a misspelled name.
  connectExternal("MotionCommand_AngRateGains", "SigIn", "MotionCommand", "LocalAngVel");
  connectExternal("MotionCommand_AngleGains", "SigIn", "MotionCommand", "EulerAngles");
}

// Outputs run in dependency order, so one pass carries fresh values through to Output; derivatives
// follow once the signals are current. The integrators and low-pass filters are the exception:
// their outputs() run before their sources are refreshed. For roll this opens the loop RollInt,
// Select, VehAng, RollHPFilter, RollInt, where no order could put every source first.
void WashoutModel::evaluateModel(bool first) {
  // Outputs.
  RollInt.outputs();
  PitchInt.outputs();
  YawInt.outputs();
  PitchLPFilter.outputs();
  RollLPFilter.outputs();
  MotionCommand_AccelGains.outputs();
  MotionCommand_AngRateGains.outputs();
  MotionCommand_AngleGains.outputs();
  ScaleRollLP.outputs();
  ScalePitchLP.outputs();
  MotionCommand_AngRateLimits.outputs();
  MotionCommand_AngleLimits.outputs();
  MotionCommand_ThreeSplit.outputs();
  MotionCommand_GravityTM.outputs();
  MotionCommand_LocalGrav.outputs();
  MotionCommand_SpecForce.outputs();
  Tilt.outputs();
  // Has to precede VehAng and Vehicle, which both take roll and pitch from it; their yaw comes
  // straight from YawInt.
  Select.outputs();
  VehAng.outputs();
  Vehicle.outputs();
  XVehicleTM.outputs();
  SFLimit.outputs();
  RollHPFilter.outputs(first);
  PitchHPFilter.outputs(first);
  YawHPFilter.outputs(first);
  DesiredSpecForce.outputs();
  // Needs both SFLimit and Tilt. LinSpecForce then splits the result, and its third part goes
  // through Gravity before reaching ZHPFilter.
  XTiltTM.outputs();
  LinSpecForce.outputs();
  Gravity.outputs();
  XHPFilter.outputs(first);
  YHPFilter.outputs(first);
  ZHPFilter.outputs(first);
  Output.outputs();
  // Derivatives.
  ZHPFilter.derivatives();
  RollHPFilter.derivatives();
  PitchHPFilter.derivatives();
  YawHPFilter.derivatives();
  RollInt.derivatives();
  PitchInt.derivatives();
  YawInt.derivatives();
  XHPFilter.derivatives();
  YHPFilter.derivatives();
  Select.derivatives();
  // DesiredSpecForce has run by now, so these filters see this pass's input, which their outputs()
  // calls above could not.
  PitchLPFilter.derivatives(first);
  RollLPFilter.derivatives(first);
}

}  // namespace krv::motion::washout
