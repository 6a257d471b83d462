// The engine's process-wide tables and values (internal to the engine library).
#pragma once

#include <cstdio>
#include <string>

#include "motion/engine/sim_engine.h"

namespace krv::motion::detail {

struct ItemText {
  char name[kMaxNameLength + 1];
  char component[kMaxComponentLength + 1];
  char description[kMaxDescriptionLength + 1];
  char units[kMaxUnitsLength + 1];
};

// One entry per scalar state element.
struct StateEntry {
  SimRealVar* state;       // the model's state variable (this element)
  SimRealVar* derivative;  // the model's derivative variable (this element)
  double initialValue;
  double integratorValue;  // the engine's copy of the state
  int index;               // element index within its vector
  ItemText text;
};

// One entry per input port.
struct InputEntry {
  SimRealVar** slot;    // the model's input slot
  SimRealVar* storage;  // engine storage (null for a connected input)
  int size;
  int alias;  // 1 after connectExternal; cleared when this entry owns its storage
  ItemText text;
};

// One entry per output port.
struct OutputEntry {
  SimRealVar* data;  // size doubles owned by the model
  int size;
  int plotFlag;  // 1: written to the plot file
  ItemText text;
};

struct SampleEntry {
  double nextTime;
  double period;
  int count;
  int fired;
};

struct Engine {
  StateEntry states[kMaxStates];
  InputEntry inputs[kMaxInputs];
  OutputEntry outputs[kMaxOutputs];
  SampleEntry samples[kMaxSamples];
  int stateCount = 0, inputCount = 0, outputCount = 0, sampleCount = 0;

  // Runge-Kutta stage scratch.
  double k1[kMaxStates], k2[kMaxStates], k3[kMaxStates];

  double t = 0.0;
  double dt = 0.0;
  SimState state = SIM_CLOSED;
  int integrator = SIM_EULER;
  SimModel* model = nullptr;
  std::FILE* log = nullptr;
  bool logKnown = false;  // base.log was opened by the last simInit
  std::FILE* plot = nullptr;
  bool plotStarted = false;
  std::string base = "sim";
  std::string prefix;
};

Engine& engine();

// Initialisation-file step: storage, read of base.in, echo to base.out.
int initFileStep(Engine& e);
// Zeroed storage for every unconnected input (no files).
int allocateInputStorage(Engine& e);
void freeInputStorage(Engine& e);

InputEntry* findInput(Engine& e, const char* component, const char* port);
OutputEntry* findOutput(Engine& e, const char* component, const char* port);
StateEntry* findState(Engine& e, const char* component, const char* name, int index);

}  // namespace krv::motion::detail
