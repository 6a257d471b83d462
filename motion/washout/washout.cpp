/*
 * Drives one engine run of the washout model, turning vehicle inputs into platform position and
 * orientation. washoutInit starts the run and looks up the storage behind three model inputs and
 * two outputs; washoutStep then writes and reads through those pointers, with one engine step in
 * between. The calls share a single Facade, whose open flag decides which of them is accepted.
 * Starting, stepping and closing go through simGuarded, and a nonzero result from it is returned
 * to the caller.
 */
#include "motion/washout/washout.h"

#include <cmath>
#include <cstdio>

#include "motion/engine/sim_engine.h"
#include "motion/washout/washout_model.h"

namespace krv::motion {

namespace {

// The one washout run of the process.
struct Facade {
  washout::WashoutModel model;
  bool open = false;
  SimRealVar* accel = nullptr;
  SimRealVar* angVel = nullptr;
  SimRealVar* angles = nullptr;
  SimRealVar* motOri = nullptr;
  SimRealVar* motPos = nullptr;
};

Facade& facade() {
  static Facade instance;
  return instance;
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

int washoutInit(const char* runName) {
  Facade& f = facade();
  if (f.open) return kWashoutAlreadyOpen;
  int code = kSimOk;
  // simInit clears the guard: a fatal error while the model starts ends the process.
  int guarded = simGuarded([&] {
    code = simInit(f.model, runName, "", SIM_PREDICTOR_CORRECTOR);
    if (code == kSimOk) initStates();
  });
  if (guarded != 0) return guarded;
  if (code != kSimOk) return code;

  struct Lookup {
    bool input;
    const char* component;
    const char* port;
    int code;
    const char* message;
  };
  static const Lookup lookups[] = {
      {true, "MotionCommand", "LocalLinAccel", kWashoutNoAccel, "Could not connect Accel\n"},
      {true, "MotionCommand", "LocalAngVel", kWashoutNoAngVel, "Could not connect AngVel\n"},
      {true, "MotionCommand", "EulerAngles", kWashoutNoAngles, "Could not connect Angles\n"},
      {false, "Output", "MotOri", kWashoutNoMotOri, "Could not connect motOri\n"},
      {false, "Output", "MotPos", kWashoutNoMotPos, "Could not connect motPos\n"},
  };
  // Same order as lookups: entry i of one belongs to entry i of the other.
  SimRealVar** targets[] = {&f.accel, &f.angVel, &f.angles, &f.motOri, &f.motPos};
  for (int i = 0; i < 5; ++i) {
    const Lookup& l = lookups[i];
    SimPort port = l.input ? findInputStorage(l.component, l.port) : findOutputData(l.component, l.port);
    // washoutStep uses elements 0 to 2 of each port, so a shorter one is refused like a missing
    // one.
    if (!port || port.size < 3) {
      std::fputs(l.message, stdout);
      std::fflush(stdout);
      return l.code;
    }
    *targets[i] = port.data;
  }
  f.open = true;
  return kWashoutOk;
}

int washoutStep(float dt, const float angles[3], const float rates[3], const float accel[3], float outPos[3],
                float outOri[3]) {
  for (int i = 0; i < 3; ++i) outPos[i] = outOri[i] = 0.0f;
  Facade& f = facade();
  if (!f.open) return kWashoutNotOpen;
  // Written as a negated range so that a NaN dt, for which both comparisons are false, is rejected
  // too.
  if (!(dt > 0.0f && dt <= kWashoutMaxStep)) return kWashoutBadInterval;
  if (!finite3(angles) || !finite3(rates) || !finite3(accel)) return kWashoutBadInput;
  int guarded = simGuarded([&] {
    // The input storage exists only while the engine run does; a step on an ended
    // run is the engine's fatal error.
    if (simState() == SIM_RUNNING)
      for (int i = 0; i < 3; ++i) {
        f.accel[i] = accel[i];
        f.angles[i] = angles[i];
        f.angVel[i] = rates[i];
      }
    simStep(dt, 0);
  });
  // Returns before the copy below, so the outputs keep their zeros. The facade stays open, and
  // washoutClose is still needed.
  if (guarded != 0) return guarded;
  for (int i = 0; i < 3; ++i) {
    outPos[i] = static_cast<float>(f.motPos[i]);
    outOri[i] = static_cast<float>(f.motOri[i]);
  }
  return kWashoutOk;
}

int washoutClose() {
  Facade& f = facade();
  if (!f.open) return kWashoutNotOpen;
  int guarded = simGuarded([] { simClose(); });
  // Cleared even when closing failed, so a later washoutInit is not turned away as already open.
  f.open = false;
  return guarded;
}

}  // namespace krv::motion
