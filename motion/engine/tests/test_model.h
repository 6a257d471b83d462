// A small model for engine tests and the fuzz target:
//   Decay   state x (d = -x), output Out = x
//   Amp     SigIn <- Decay.Out, Gain[3] param; output SigOut = Gain[0] * SigIn
//   Cmd_Gain SigIn[2] external (alias Cmd.Value), output SigOut[2] = SigIn
//   Lag     states y[2] (d = SigIn - y), SigIn[2] param
#pragma once

#include "motion/engine/sim_engine.h"

namespace krv::motion::testing {

struct TestModel : SimModel {
  // Decay
  SimRealVar x[1] = {0}, dx[1] = {0}, decayOut[1] = {0};
  // Amp
  SimRealVar* ampIn = nullptr;
  SimRealVar* ampGain = nullptr;
  SimRealVar ampOut[1] = {0};
  // Cmd_Gain
  SimRealVar* cmdIn = nullptr;
  SimRealVar cmdOut[2] = {0, 0};
  // Lag
  SimRealVar y[2] = {0, 0}, dy[2] = {0, 0};
  SimRealVar* lagIn = nullptr;

  int evaluations = 0;
  int firstEvaluations = 0;
  bool connectAlias = true;

  void registerComponents() override {
    registerState("Decay", x, dx, "x", "Decaying State", "ND", 1);
    registerOutput("Decay", decayOut, "Out", "Output Signal", "ND", 1);
    registerInput("Amp", &ampIn, "SigIn", "Input Signal", "ND", 1);
    registerInput("Amp", &ampGain, "Gain", "Gain", "ND", 3);
    registerOutput("Amp", ampOut, "SigOut", "Output Signal", "m", 1);
    registerInput("Cmd_Gain", &cmdIn, "SigIn", "Input Signal", "rad", 2);
    registerOutput("Cmd_Gain", cmdOut, "SigOut", "Output Signal", "rad", 2);
    registerState("Lag", y, dy, "y", "Lagged Signal", "m", 2);
    registerInput("Lag", &lagIn, "SigIn", "Input Signal", "m", 2);
  }
  void connectComponents() override {
    ampIn = decayOut;
    if (connectAlias) connectExternal("Cmd_Gain", "SigIn", "Cmd", "Value");
  }
  void evaluateModel(bool first) override {
    ++evaluations;
    if (first) ++firstEvaluations;
    decayOut[0] = x[0];
    ampOut[0] = ampGain[0] * ampIn[0];
    cmdOut[0] = cmdIn[0];
    cmdOut[1] = cmdIn[1];
    dx[0] = -x[0];
    dy[0] = lagIn[0] - y[0];
    dy[1] = lagIn[1] - y[1];
  }
};

}  // namespace krv::motion::testing
