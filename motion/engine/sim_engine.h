// The block-diagram simulation engine: a model registers components with named
// states, inputs and outputs; the engine reads parameter values and initial states
// from the run's ".in" file, echoes the values in effect to ".out", integrates the
// states with a fixed step and keeps a ".log" (and, on request, ".hdr"/".plt" plot
// files).
//
// One simulation per process: the tables and files are process-wide. Not thread-safe;
// every call comes from one thread at a time.
//
// Life cycle: simInit -> SIM_INIT -> initStates -> SIM_RUNNING -> simStep ... ->
// simClose -> SIM_CLOSED; simInit may follow again.
//
// Fatal errors (SimFatal) log "SimFatal: <message>" and then either return to the
// innermost simGuarded() call, which yields kSimFatalCaught, or, with no guard
// active, close the simulation and end the process with exit status 1.
#pragma once

#include <csignal>
#include <utility>

namespace krv::motion {

using SimRealVar = double;

enum SimState { SIM_INIT = 0, SIM_RUNNING = 1, SIM_CLOSED = 2 };

// Integrator codes for simInit; any other code selects Euler.
enum SimIntegrator { SIM_EULER = 0, SIM_PREDICTOR_CORRECTOR = 1, SIM_RUNGE_KUTTA = 2 };

// Results of simInit.
inline constexpr int kSimOk = 0;
inline constexpr int kSimNoMemory = -101;         // "Error mallocing data\n"
inline constexpr int kSimBadLine = -102;          // "Could not read: %s\n"
inline constexpr int kSimReadError = -103;        // "Couldn't read line"
inline constexpr int kSimEchoFailed = -104;       // "Could not open %s\n"
inline constexpr int kSimTemplateWritten = -105;  // no ".in"; the echo is a template
inline constexpr int kSimLogFailed = -200;        // "Could not open log file %s\n"
// Result of a guarded operation whose body hit a fatal error.
inline constexpr int kSimFatalCaught = -1000;

// Table capacities.
inline constexpr int kMaxStates = 300;
inline constexpr int kMaxInputs = 1000;
inline constexpr int kMaxOutputs = 1000;
inline constexpr int kMaxSamples = 32;
// Text limits of registered items (characters).
inline constexpr int kMaxNameLength = 32;
inline constexpr int kMaxComponentLength = 199;
inline constexpr int kMaxDescriptionLength = 49;
inline constexpr int kMaxUnitsLength = 49;

// The model the engine runs: four callbacks.
class SimModel {
 public:
  virtual ~SimModel() = default;
  // Calls the register operations, component by component.
  virtual void registerComponents() = 0;
  // Stores output addresses into input slots and calls connectExternal.
  virtual void connectComponents() = 0;
  // Computes every output and every derivative from the current states and inputs;
  // first is true only on the first initStates of a run (parameter checks).
  virtual void evaluateModel(bool first) = 0;
  // Runs after each state update; may change states.
  virtual void componentUpdateHooks() {}
};

// ---- run control ----
// runName may be null (no files are read or written then, but unconnected inputs
// still get zeroed storage); prefix is never null.
int simInit(SimModel& model, const char* runName, const char* prefix, int integrator);
void initStates();
void simStep(double dt, int plotFlag);
void simClose();

// ---- registration (from SimModel::registerComponents / connectComponents) ----
void registerState(const char* component, SimRealVar* stateVar, SimRealVar* derivVar, const char* name,
                   const char* description, const char* units, int count);
// Sets *slot to null; the engine or the model's connections fill it later.
void registerInput(const char* component, SimRealVar** slot, const char* name, const char* description,
                   const char* units, int size);
void registerOutput(const char* component, SimRealVar* data, const char* name, const char* description,
                    const char* units, int size);
// Renames the input (component, port) to (aliasComponent, aliasPort).
void connectExternal(const char* component, const char* port, const char* aliasComponent, const char* aliasPort);
// A sampled block with the given period (seconds); returns its index.
int registerSample(double period);

// ---- lookups ----
struct SimPort {
  SimRealVar* data = nullptr;
  int size = 0;
  explicit operator bool() const { return data != nullptr; }
};
// Owned storage of an unconnected input; empty when not found or connected.
SimPort findInputStorage(const char* component, const char* port);
SimPort findOutputData(const char* component, const char* port);

// ---- engine values ----
SimState simState();
double simTime();
double simDeltaT();  // the step the integrator is running with
bool sampleFired(int sample);

// ---- log and fatal path ----
void simLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void SimFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What SimFatal throws when a guard is active. Caught only by simGuarded.
struct SimFatalError {};

namespace detail {
extern volatile std::sig_atomic_t fatalGuard;     // 1 while a guarded call runs
extern volatile std::sig_atomic_t interruptFlag;  // set by an operator break (SIGINT)
}

// Runs body() under the fatal-error guard: returns 0, or kSimFatalCaught when a fatal
// error ended it. The guard covers only this call; simInit clears it (so fatal
// errors while the model registers and starts end the process), and the interrupt
// handler clears it; after an interrupt no guard is set again, so the next step ends
// the process.
template <class Body>
int simGuarded(Body&& body) {
  struct Scope {
    std::sig_atomic_t previous = detail::fatalGuard;
    Scope() { detail::fatalGuard = detail::interruptFlag ? 0 : 1; }
    ~Scope() { detail::fatalGuard = previous; }
  } scope;
  try {
    std::forward<Body>(body)();
    return 0;
  } catch (const SimFatalError&) {
    return kSimFatalCaught;
  }
}

}  // namespace krv::motion
