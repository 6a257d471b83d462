// Run control, registration, lookups, integrators, plot files, log and fatal path.
#include "motion/engine/sim_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motion/engine/sim_tables.h"
#include "platform/debug_out.h"

namespace krv::motion {

namespace detail {

// Keeps one process-wide Engine whose tables the model fills during simInit and whose states
// simStep then advances with one of three fixed-step integrators. Data goes in a circle:
// evaluateModel turns states and inputs into derivatives, the integrator turns derivatives into
// new states, the hooks may alter those, and a last evaluation leaves outputs and derivatives
// matching the final states for the next step. The calls run simInit, initStates, simStep,
// simClose, and e.state guards the step from `initStates` being skipped. Errors go through
// SimFatal, where fatalGuard decides between a throw and the end of the process.
volatile std::sig_atomic_t fatalGuard = 0;
volatile std::sig_atomic_t interruptFlag = 0;

Engine& engine() {
  static Engine instance;
  return instance;
}

// Returns the first match in registration order. allocateInputStorage relies on this: inputs
// renamed to one common name all find the earliest of them, whose storage they can share.
InputEntry* findInput(Engine& e, const char* component, const char* port) {
  for (int i = 0; i < e.inputCount; ++i) {
    InputEntry& in = e.inputs[i];
    if (std::strcmp(in.text.component, component) == 0 && std::strcmp(in.text.name, port) == 0) return &in;
  }
  return nullptr;
}

OutputEntry* findOutput(Engine& e, const char* component, const char* port) {
  for (int i = 0; i < e.outputCount; ++i) {
    OutputEntry& out = e.outputs[i];
    if (std::strcmp(out.text.component, component) == 0 && std::strcmp(out.text.name, port) == 0) return &out;
  }
  return nullptr;
}

// The index is part of the key because registerState makes one entry per element of a vector
// state, so a wrong index gives null just as an unknown name does.
StateEntry* findState(Engine& e, const char* component, const char* name, int index) {
  for (int i = 0; i < e.stateCount; ++i) {
    StateEntry& s = e.states[i];
    if (std::strcmp(s.text.component, component) == 0 && std::strcmp(s.text.name, name) == 0 && s.index == index)
      return &s;
  }
  return nullptr;
}

}  // namespace detail

using detail::Engine;
using detail::engine;

namespace {

// dst needs room for max + 1 bytes, since the NUL comes after up to max characters. With max 49, a
// 60-character text keeps its first 49.
void copyBounded(char* dst, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Fills the text of a registered item; over-long names are fatal, descriptions
// and units are truncated.
void fillText(detail::ItemText& text, const char* component, const char* name, const char* description,
              const char* units) {
  // Component and name are the keys for every lookup and for the ".in" file, so a silently cut
  // name would stop matching; descriptions and units are only printed.
  size_t nameLength = std::strlen(name);
  if (nameLength > static_cast<size_t>(kMaxNameLength))
    SimFatal("Name too long %d for Max %d\n", static_cast<int>(nameLength), kMaxNameLength);
  size_t componentLength = std::strlen(component);
  if (componentLength > static_cast<size_t>(kMaxComponentLength))
    SimFatal("Component Name too long %d for Max %d\n", static_cast<int>(componentLength), kMaxComponentLength);
  copyBounded(text.name, name, kMaxNameLength);
  copyBounded(text.component, component, kMaxComponentLength);
  copyBounded(text.description, description ? description : "", kMaxDescriptionLength);
  copyBounded(text.units, units ? units : "", kMaxUnitsLength);
}

// Nulling the pointers lets this run twice, and a null e.log tells writeLogLine to reopen the file
// for late lines.
void closeFiles(Engine& e) {
  if (e.plot) std::fclose(e.plot);
  e.plot = nullptr;
  if (e.log) std::fclose(e.log);
  e.log = nullptr;
}

// Lines logged after the log was closed (a second simClose, a late fatal error) are
// appended to the same file.
void writeLogLine(Engine& e, const char* text) {
  std::FILE* f = e.log;
  // logKnown is true only if this run's log opened once, so a log that could not be opened is not
  // tried again for each line.
  if (!f && e.logKnown) f = std::fopen((e.base + ".log").c_str(), "a");
  if (!f) return;
  std::fputs(text, f);
  std::fputc('\n', f);
  // The flush keeps each line on disk even if the process dies in the next call; a file reopened
  // for one line is closed again at once.
  if (f == e.log)
    std::fflush(f);
  else
    std::fclose(f);
}

// An operator break: the next step ends the process (no guard catches it).
extern "C" void simInterruptHandler(int) {
  // A signal handler may write sig_atomic_t flags but not use stdio or the tables, so the work is
  // left to simStep. With the guard cleared, the SimFatal there exits instead of throwing.
  detail::interruptFlag = 1;
  detail::fatalGuard = 0;
}

void hooks(Engine& e) { e.model->componentUpdateHooks(); }

// Hooks write to the model's own state variables. Without this copy the next step would start from
// the old integratorValue and lose their changes.
void copyStatesToIntegrator(Engine& e) {
  for (int i = 0; i < e.stateCount; ++i) e.states[i].integratorValue = *e.states[i].state;
}

void evaluate(Engine& e) { e.model->evaluateModel(false); }

// Marks the samples that are due at e.t. Callers run it before an evaluation, so that the blocks
// see their flag, and clearFired after it. The tolerance lets a time that rounding left just below
// the due time still count.
void sampleCheck(Engine& e) {
  constexpr double kTolerance = 1e-10;
  for (int i = 0; i < e.sampleCount; ++i) {
    detail::SampleEntry& s = e.samples[i];
    if (s.nextTime - kTolerance <= e.t) {
      s.count += 1;
      // Multiplying the count by the period, rather than adding the period each time, keeps
      // rounding errors from building up over a long run.
      s.nextTime = s.count * s.period;
      s.fired = 1;
    }
    // Still due after one advance means that a whole period was stepped over. With period 0.1 and
    // a first step of 0.25, nextTime goes from 0.1 to 0.2, which is still past; the count moves on
    // to give 0.3, and as 0.25 exceeds 0.1 the run ends as fatal. A miss with dt no larger than
    // the period is only logged.
    if (s.nextTime - kTolerance <= e.t) {
      simLog("Missed a sample at %f", e.t);
      s.count += 1;
      s.nextTime = s.count * s.period;
      if (e.dt > s.period) SimFatal("Delta T: %f too large for SampleRate of %f", e.dt, s.period);
    }
  }
}

void clearFired(Engine& e) {
  for (int i = 0; i < e.sampleCount; ++i) e.samples[i].fired = 0;
}

// Uses the derivatives left by the previous evaluation, so initStates must have evaluated the
// model once. Time moves first so that hooks, samples and evaluation all see the end of the step.
void stepEuler(Engine& e, double dt) {
  e.t += dt;
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    s.integratorValue += dt * *s.derivative;
    *s.state = s.integratorValue;
  }
  hooks(e);
  copyStatesToIntegrator(e);
  sampleCheck(e);
  evaluate(e);
  clearFired(e);
}

// Takes a trial Euler step, evaluates there, then redoes the step from integratorValue with the
// mean of both slopes. For x' = -x, x = 1 and dt = 0.1: the trial gives 0.9 with slope -0.9, and
// the result is 1 + (-1 - 0.9) * 0.05 = 0.905.
void stepPredictorCorrector(Engine& e, double dt) {
  e.t += dt;
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    *s.state = s.integratorValue + dt * *s.derivative;
    e.k1[i] = *s.derivative;
  }
  // What the hooks change here affects only the trial slope, because the corrected state is
  // computed from integratorValue, which is not copied at this point.
  hooks(e);
  sampleCheck(e);
  evaluate(e);
  clearFired(e);
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    s.integratorValue += (*s.derivative + e.k1[i]) * dt * 0.5;
    *s.state = s.integratorValue;
  }
  hooks(e);
  copyStatesToIntegrator(e);
  // The fired flags are already clear, so a sampled block acts in the trial evaluation and not a
  // second time here.
  evaluate(e);
}

void stepRungeKutta(Engine& e, double dt) {
  double h = dt * 0.5;
  // Samples are checked at the middle and at the end of the step, so e.dt holds the half step
  // while the stages run; sampleCheck compares it with the period, and simDeltaT returns it. The
  // full step is put back at the end.
  e.dt = h;
  e.t += h;
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    *s.state = s.integratorValue + h * *s.derivative;
    e.k1[i] = *s.derivative;
  }
  hooks(e);
  sampleCheck(e);
  evaluate(e);
  clearFired(e);
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    *s.state = s.integratorValue + h * *s.derivative;
    e.k2[i] = *s.derivative;
  }
  hooks(e);
  // The third slope is taken at the same midpoint time as the second, so samples are not checked
  // again and no block fires twice for one time.
  evaluate(e);
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    *s.state = s.integratorValue + 2.0 * h * *s.derivative;
    e.k3[i] = *s.derivative;
  }
  e.t += h;
  hooks(e);
  sampleCheck(e);
  evaluate(e);
  clearFired(e);
  for (int i = 0; i < e.stateCount; ++i) {
    detail::StateEntry& s = e.states[i];
    // The usual weights 1, 2, 2, 1 over dt / 6, written as h / 3 because h is half of dt.
    s.integratorValue += (2.0 * (e.k2[i] + e.k3[i]) + *s.derivative + e.k1[i]) * h * (1.0 / 3.0);
    *s.state = s.integratorValue;
  }
  hooks(e);
  copyStatesToIntegrator(e);
  evaluate(e);
  e.dt = 2.0 * h;
}

void startPlotFiles(Engine& e) {
  std::string header = e.base + ".hdr";
  std::FILE* hdr = std::fopen(header.c_str(), "w");
  if (!hdr) SimFatal("Couldn't open plot header file!\n");
  std::fprintf(hdr, "1: Time (seconds)\n");
  // Column 1 is the time. The loops here and in writePlotLine must keep the same order and the
  // same plotFlag test, or the header would no longer describe the data columns.
  int column = 2;
  for (int i = 0; i < e.outputCount; ++i) {
    const detail::OutputEntry& out = e.outputs[i];
    if (out.plotFlag != 1) continue;
    for (int j = 0; j < out.size; ++j)
      std::fprintf(hdr, "%d: %s-%s[%d] (%s)\n", column++, out.text.component, out.text.name, j, out.text.units);
  }
  std::fclose(hdr);
  std::string data = e.base + ".plt";
  e.plot = std::fopen(data.c_str(), "w");
  if (!e.plot) SimFatal("Couldn't open plot output file!\n");
  // Set only once both files are open; from then on writePlotLine goes straight to the data file,
  // until simInit resets it.
  e.plotStarted = true;
}

void writePlotLine(Engine& e) {
  if (!e.plotStarted) startPlotFiles(e);
  std::fprintf(e.plot, "%f", e.t);
  for (int i = 0; i < e.outputCount; ++i) {
    const detail::OutputEntry& out = e.outputs[i];
    if (out.plotFlag != 1) continue;
    for (int j = 0; j < out.size; ++j) std::fprintf(e.plot, " %f", out.data[j]);
  }
  std::fprintf(e.plot, "\n");
}

}  // namespace

// ---------------------------------------------------------------- run control

int simInit(SimModel& model, const char* runName, const char* prefix, int integrator) {
  Engine& e = engine();
  detail::fatalGuard = 0;
  detail::interruptFlag = 0;
  // A run that was started and never closed: release what it held.
  detail::freeInputStorage(e);
  closeFiles(e);

  bool unknownIntegrator = integrator != SIM_EULER && integrator != SIM_PREDICTOR_CORRECTOR &&
                           integrator != SIM_RUNGE_KUTTA;
  e.integrator = unknownIntegrator ? SIM_EULER : integrator;
  // The counts may be reset only after freeInputStorage, which walks the previous run's inputs by
  // inputCount.
  e.stateCount = e.inputCount = e.outputCount = e.sampleCount = 0;
  e.prefix = prefix ? prefix : "";
  e.model = &model;
  e.plotStarted = false;
  e.t = 0.0;
  e.dt = 0.0;

  e.base = "sim";
  if (runName) {
    e.base = runName;
    if (!e.prefix.empty()) {
      // The prefix's last character is dropped as a separator: run "x" with prefix "A_" first
      // gives "x_A_" and then "x_A". Without a run name the base stays "sim", and the log is still
      // opened.
      e.base += "_" + e.prefix;
      e.base.pop_back();
    }
  }

  std::string logPath = e.base + ".log";
  // Removing the old file first gives each run a new log, although it is opened for appending.
  std::remove(logPath.c_str());
  e.log = std::fopen(logPath.c_str(), "a");
  e.logKnown = e.log != nullptr;
  if (!e.log) {
    std::printf("Could not open log file %s\n", logPath.c_str());
    std::fflush(stdout);
    return kSimLogFailed;
  }
  for (const char* line : {"*", "*", "*", "***********************", "Initializing Simulation",
                           "Using double precision SimRealVar"})
    writeLogLine(e, line);
  if (unknownIntegrator) simLog("Unknown Integrator: Defaulting to Euler Integration");

  // Registration comes first because registerInput nulls the slots that connectComponents fills,
  // and connectExternal must find its input in the table.
  model.registerComponents();
  model.connectComponents();

  if (runName) {
    simLog("Checking Inputs");
    int code = detail::initFileStep(e);
    // Any nonzero code stops the start, including kSimTemplateWritten, where the echo was written
    // but there was no file to run from.
    if (code != 0) {
      detail::freeInputStorage(e);
      for (const char* line : {"Closed Simulation", "*****************", "*"}) writeLogLine(e, line);
      closeFiles(e);
      return code;
    }
    simLog("Done Checking Inputs");
  } else if (int code = detail::allocateInputStorage(e); code != 0) {
    closeFiles(e);
    return code;
  }

  e.state = SIM_INIT;
  simLog("Number of Inputs: %d", e.inputCount);
  simLog("Number of Outputs: %d", e.outputCount);
  simLog("Number of States: %d", e.stateCount);
  simLog("Initialized Simulation");
  return kSimOk;
}

void initStates() {
  Engine& e = engine();
  if (!e.model) return;
  for (int i = 0; i < e.stateCount; ++i) {
    e.states[i].integratorValue = e.states[i].initialValue;
    *e.states[i].state = e.states[i].initialValue;
  }
  e.t = 0.0;
  // The first start evaluates with first = true and installs the SIGINT handler. A later call
  // restarts the same run: time, states and sample counts return to their start, while input
  // values are kept.
  if (e.state == SIM_INIT) {
    e.model->evaluateModel(true);
    e.state = SIM_RUNNING;
    std::signal(SIGINT, simInterruptHandler);
  } else {
    for (int i = 0; i < e.sampleCount; ++i) {
      e.samples[i].nextTime = 0.0;
      e.samples[i].count = 0;
      // On a restart the sampled blocks fire in the evaluation at time 0.
      e.samples[i].fired = 1;
    }
    evaluate(e);
  }
  clearFired(e);
  // Hooks may change the initial states, so they are copied back and the model is evaluated again
  // before the first step uses its derivatives.
  hooks(e);
  copyStatesToIntegrator(e);
  // Moves each due time from 0 to one period; the flags are cleared at once, so the evaluation
  // below sees no sample as fired.
  sampleCheck(e);
  clearFired(e);
  evaluate(e);
}

void simStep(double dt, int plotFlag) {
  Engine& e = engine();
  if (e.state != SIM_RUNNING) SimFatal("SimState in SIM_INIT - You must call initStates()\n");
  // An interrupt takes effect here, between steps, so a step that has begun is completed first.
  if (detail::interruptFlag) SimFatal("Interrupt called");
  e.dt = dt;
  switch (e.integrator) {
    case SIM_PREDICTOR_CORRECTOR: stepPredictorCorrector(e, dt); break;
    case SIM_RUNGE_KUTTA: stepRungeKutta(e, dt); break;
    default: stepEuler(e, dt); break;
  }
  if (plotFlag == 1) writePlotLine(e);
}

void simClose() {
  Engine& e = engine();
  simLog("Closing Simulation");
  if (e.state == SIM_CLOSED) return;
  // Set before the hooks run: if one of them hits an unguarded fatal error, the simClose inside
  // SimFatal returns early instead of closing again.
  e.state = SIM_CLOSED;
  // The hooks may still read inputs, so they come before the storage is freed.
  if (e.model) hooks(e);
  detail::freeInputStorage(e);
  for (const char* line : {"Closed Simulation", "*****************", "*"}) writeLogLine(e, line);
  closeFiles(e);
}

// ---------------------------------------------------------------- registration

void registerState(const char* component, SimRealVar* stateVar, SimRealVar* derivVar, const char* name,
                   const char* description, const char* units, int count) {
  Engine& e = engine();
  // Entry i points at element i of both arrays, so count = 3 gives three entries with indices 0, 1
  // and 2, each set by its own line in the ".in" file.
  for (int i = 0; i < count; ++i) {
    if (e.stateCount >= kMaxStates) SimFatal("Too many states for Max of %d!", kMaxStates);
    detail::StateEntry& s = e.states[e.stateCount];
    fillText(s.text, component, name, description, units);
    s.state = stateVar + i;
    s.derivative = derivVar + i;
    s.initialValue = 0.0;
    s.integratorValue = 0.0;
    s.index = i;
    ++e.stateCount;
  }
}

void registerInput(const char* component, SimRealVar** slot, const char* name, const char* description,
                   const char* units, int size) {
  Engine& e = engine();
  if (e.inputCount >= kMaxInputs) SimFatal("Too many inputs for Max of %d!", kMaxInputs);
  detail::InputEntry& in = e.inputs[e.inputCount];
  fillText(in.text, component, name, description, units);
  // A slot still null after connectComponents marks the input as unconnected, and
  // allocateInputStorage then gives it storage.
  in.slot = slot;
  *slot = nullptr;
  in.storage = nullptr;
  in.size = size > 0 ? size : 0;
  in.alias = 0;
  ++e.inputCount;
}

void registerOutput(const char* component, SimRealVar* data, const char* name, const char* description,
                    const char* units, int size) {
  Engine& e = engine();
  if (e.outputCount >= kMaxOutputs) SimFatal("Too many outputs for Max of %d!", kMaxOutputs);
  detail::OutputEntry& out = e.outputs[e.outputCount];
  fillText(out.text, component, name, description, units);
  out.data = data;
  out.size = size > 0 ? size : 0;
  out.plotFlag = 0;
  ++e.outputCount;
}

void connectExternal(const char* component, const char* port, const char* aliasComponent, const char* aliasPort) {
  Engine& e = engine();
  detail::InputEntry* in = detail::findInput(e, component, port);
  if (!in) SimFatal("Could not find input %s-%s", component, port);
  // fillText writes the new text while it reads the old description and units, so it works on a
  // copy; copying a text onto itself with memcpy is undefined.
  detail::ItemText text = in->text;
  fillText(text, aliasComponent, aliasPort, in->text.description, in->text.units);
  in->text = text;
  // Only provisional: allocateInputStorage sets it back to 0 when the input gets storage of its
  // own.
  in->alias = 1;
}

int registerSample(double period) {
  Engine& e = engine();
  if (e.sampleCount >= kMaxSamples) SimFatal("Too many samples for Max of %d!", kMaxSamples);
  detail::SampleEntry& s = e.samples[e.sampleCount];
  s.nextTime = 0.0;
  s.period = period;
  s.count = 0;
  s.fired = 0;
  return e.sampleCount++;
}

// ---------------------------------------------------------------- lookups and values

SimPort findInputStorage(const char* component, const char* port) {
  detail::InputEntry* in = detail::findInput(engine(), component, port);
  if (!in || !in->storage) return {};
  return {in->storage, in->size};
}

SimPort findOutputData(const char* component, const char* port) {
  detail::OutputEntry* out = detail::findOutput(engine(), component, port);
  if (!out) return {};
  return {out->data, out->size};
}

SimState simState() { return engine().state; }
double simTime() { return engine().t; }
double simDeltaT() { return engine().dt; }

// True only from the sampleCheck that found the sample due until the next clearFired, so it is
// meant to be asked from within evaluateModel. An unknown index gives false.
bool sampleFired(int sample) {
  Engine& e = engine();
  return sample >= 0 && sample < e.sampleCount && e.samples[sample].fired != 0;
}

// ---------------------------------------------------------------- log and fatal path

void simLog(const char* format, ...) {
  char message[2001];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  writeLogLine(engine(), message);
}

void SimFatal(const char* format, ...) {
  char message[2001];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  Engine& e = engine();
  // Logged before the guard is tested, so an error that simGuarded catches also leaves its line in
  // the log.
  writeLogLine(e, (std::string("SimFatal: ") + message).c_str());  // "SimFatal: %s\n"
  if (detail::fatalGuard) throw SimFatalError{};
  platform::debugOut("SimFatal: %s", message);
  simClose();
  std::exit(1);
}

}  // namespace krv::motion
