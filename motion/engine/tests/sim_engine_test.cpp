/*
 * Drives the engine end to end through its public calls, then checks the files it leaves, the
 * numbers in the model's own arrays and the codes it returns. A typical test writes a ".in" text,
 * calls simInit, then initStates, then simStep, and reads the log, echo or plot file back. That
 * order matters because the engine is one process-wide object: a step before initStates is fatal,
 * and a run has to be closed before its model and directory go away. Fatal errors are seen either
 * as a return code under simGuarded or as the exit of a child process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "motion/engine/sim_engine.h"
#include "motion/engine/tests/test_model.h"

using namespace krv::motion;
using krv::motion::testing::TestModel;
using krv::testkit::TestWorld;

namespace {

using krv::testkit::readFile;
using krv::testkit::readLines;
using krv::testkit::writeFile;

// Compares whole lines, so a warning with any extra text before or after it does not count as
// found. The log is read afresh at each call and may therefore be checked while the run is still
// open.
bool logHas(const std::string& base, const std::string& line) {
  for (auto& l : readLines(base + ".log"))
    if (l == line) return true;
  return false;
}

int countLines(const std::string& base, const std::string& line) {
  int n = 0;
  // Parsed as n += (l == line): the comparison yields 0 or 1, which is added to the count.
  for (auto& l : readLines(base + ".log")) n += l == line;
  return n;
}

// The exact template for TestModel when nothing has been set. Entries follow the order of
// registration within each section. Amp's SigIn is absent because it is connected to Decay's
// output, and Cmd_Gain's SigIn appears as Cmd Value, its alias, while keeping the units and
// description it was registered with.
const char* kTemplate =
    "BEGIN_INPUTS\n"
    ";\n; Initialization of Unconnected Inputs\n;\n"
    "COMPONENT Amp\n"
    "\tGain [0] = 0.000000 [ND] Gain\n"
    "\tGain [1] = 0.000000 [ND] Gain\n"
    "\tGain [2] = 0.000000 [ND] Gain\n"
    "COMPONENT Cmd\n"
    "\tValue [0] = 0.000000 [rad] Input Signal\n"
    "\tValue [1] = 0.000000 [rad] Input Signal\n"
    "COMPONENT Lag\n"
    "\tSigIn [0] = 0.000000 [m] Input Signal\n"
    "\tSigIn [1] = 0.000000 [m] Input Signal\n"
    "BEGIN_STATES\n"
    ";\n; Component States - Initial Values\n;\n"
    "COMPONENT Decay\n"
    "\tx [0] = 0.000000 [ND] Decaying State\n"
    "COMPONENT Lag\n"
    "\ty [0] = 0.000000 [m] Lagged Signal\n"
    "\ty [1] = 0.000000 [m] Lagged Signal\n"
    "BEGIN_OUTPUTS\n"
    ";\n; Plot Flags for Outputs\n;\n"
    "COMPONENT Decay\n"
    "\tOut [0] = 0 [ND] Output Signal\n"
    "COMPONENT Amp\n"
    "\tSigOut [0] = 0 [m] Output Signal\n"
    "COMPONENT Cmd_Gain\n"
    "\tSigOut [0] = 0 [rad] Output Signal\n"
    "\tSigOut [1] = 0 [rad] Output Signal\n";

// Starts a run of the test model with the given ".in" text.
struct EngineRun {
  // Declared first because base is built from it, and so destroyed last: the directory outlives
  // both the model and the closing of the run.
  TestWorld world;
  TestModel model;
  std::string base = world.path("run");
  // Writes the input file before simInit, since a missing one would end the run with a template.
  // It may be called again on the same object after simClose, which replaces the input text.
  int start(const std::string& in, int integrator = SIM_PREDICTOR_CORRECTOR) {
    writeFile(base + ".in", in);
    return simInit(model, base.c_str(), "", integrator);
  }
  // Runs before the members are destroyed, so the engine lets go of the model while it still
  // exists. It also runs when an ASSERT leaves a test early, which keeps an open run from leaking
  // into the next test.
  ~EngineRun() { simClose(); }
};

}  // namespace

// ---------------------------------------------------------------- initialisation file

TEST(SimInitFile, MissingInFileWritesTemplateAndStopsTheRun) {
  TestWorld world;
  TestModel model;
  std::string base = world.path("fresh");
  EXPECT_EQ(simInit(model, base.c_str(), "", SIM_PREDICTOR_CORRECTOR), kSimTemplateWritten);
  EXPECT_EQ(readFile(base + ".out"), kTemplate);
  auto log = readLines(base + ".log");
  ASSERT_GE(log.size(), 4u);
  // The last four lines show that simInit closed the run itself; the test makes no simClose call.
  std::vector<std::string> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Initialization data saved in file: " + base + ".out", "Closed Simulation",
                                            "*****************", "*"}));
  EXPECT_TRUE(logHas(base, "Warning: Could not open " + base + ".in"));
  EXPECT_EQ(log[0], "*");
  EXPECT_EQ(log[4], "Initializing Simulation");
}

TEST(SimInitFile, EchoReadBackReproducesItself) {
  EngineRun run;
  // Elements are given out of order, with a trailing note, and with many entries left out. The
  // echo must put all of this into the fixed template form, which is what makes a second pass
  // reproduce it byte for byte.
  ASSERT_EQ(run.start("COMPONENT Amp\n  Gain [1] = 2.5 [ND] note\n\tGain [0] = -0.125\n"
                      "COMPONENT Cmd\nValue [1] = 3\nCOMPONENT Decay\nx [0] = 1.0\n"
                      "COMPONENT Cmd_Gain\nSigOut [0] = 1\n"),
            kSimOk);
  std::string first = readFile(run.base + ".out");
  EXPECT_NE(first.find("\tGain [0] = -0.125000 [ND] Gain\n\tGain [1] = 2.500000 [ND] Gain\n"), std::string::npos);
  EXPECT_NE(first.find("COMPONENT Cmd\n\tValue [0] = 0.000000 [rad] Input Signal\n\tValue [1] = 3.000000"),
            std::string::npos);
  EXPECT_NE(first.find("\tx [0] = 1.000000 [ND] Decaying State\n"), std::string::npos);
  // Only element 0 was given, yet both lines show 1: the plot flag belongs to the port, not to the
  // element.
  EXPECT_NE(first.find("\tSigOut [0] = 1 [rad] Output Signal\n\tSigOut [1] = 1 [rad]"), std::string::npos);
  simClose();
  // The echo of the first run becomes the input of the second, so section markers, comments, units
  // and descriptions must all be accepted on reading.
  ASSERT_EQ(run.start(first), kSimOk);
  EXPECT_EQ(readFile(run.base + ".out"), first);
}

TEST(SimInitFile, ValuesReachTheModelAndInitialStates) {
  EngineRun run;
  ASSERT_EQ(run.start("COMPONENT Amp\nGain [0] = 2\nCOMPONENT Decay\nx [0] = 1.5\n"), kSimOk);
  // The model's outputs are filled only by an evaluation, which initStates makes: Out = x = 1.5,
  // then SigOut = Gain[0] * SigIn = 2 * 1.5 = 3.
  initStates();
  EXPECT_DOUBLE_EQ(run.model.x[0], 1.5);
  EXPECT_DOUBLE_EQ(run.model.ampOut[0], 3.0);
  SimPort value = findInputStorage("Cmd", "Value");
  ASSERT_TRUE(value);
  EXPECT_EQ(value.size, 2);
  EXPECT_FALSE(findInputStorage("Cmd_Gain", "SigIn"));  // reached only by its alias
  EXPECT_FALSE(findInputStorage("Amp", "SigIn"));       // connected
  EXPECT_TRUE(findOutputData("Amp", "SigOut"));
  EXPECT_FALSE(findOutputData("Amp", "Nope"));
}

TEST(SimInitFile, ConnectedInputLineChangesNothingAndLogsNothing) {
  EngineRun run;
  ASSERT_EQ(run.start("COMPONENT Amp\nSigIn [0] = 7\n"), kSimOk);
  std::string log = readFile(run.base + ".log");
  EXPECT_EQ(log.find("Warning"), std::string::npos);
  initStates();
  // ampIn points at decayOut, which the evaluation sets to x = 0, so the 7 from the file is not
  // what the model sees.
  EXPECT_DOUBLE_EQ(run.model.ampIn[0], 0.0);
}

TEST(SimInitFile, BadIndexOrValueWarnsAndLeavesValuesUnchanged) {
  // Gain has three elements, so 3 is one past the end. 99999999999 does not fit a 32-bit int, and
  // 1e999 overflows a double. Each of these is only a warning: the run still starts.
  const char* lines[] = {"Gain [3] = 1", "Gain [-1] = 1", "Gain [99999999999] = 1", "Gain [0] = nan",
                         "Gain [0] = inf", "Gain [0] = 1e999"};
  for (const char* line : lines) {
    // A new run for each line, so that a warning or value from one case cannot satisfy the checks
    // of the next.
    EngineRun run;
    ASSERT_EQ(run.start(std::string("COMPONENT Amp\n") + line + "\n"), kSimOk) << line;
    EXPECT_TRUE(logHas(run.base, "Warning invalid number for: Amp-Gain")) << line;
    SimPort gain = findInputStorage("Amp", "Gain");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gain.data[i], 0.0) << line;
  }
}

TEST(SimInitFile, UnknownPortWarnsWithTheLastComponentName) {
  EngineRun run;
  ASSERT_EQ(run.start("COMPONENT Nope\nThing [4] = 1\n"), kSimOk);
  EXPECT_TRUE(logHas(run.base, "Warning: Did not find comp-name Nope-Thing[4]"));
}

TEST(SimInitFile, ValueLineWithoutIndexStopsTheRun) {
  // In turn: no index, no space before the bracket, no equals sign, no value, spaces inside the
  // brackets, and a bare name. Unlike an index or value out of range, a line of the wrong shape
  // ends the run.
  const char* lines[] = {"Gain = 1", "Gain[0] = 1", "Gain [0] 1", "Gain [0] =", "Gain [ 0 ] = 1", "Gain"};
  for (const char* line : lines) {
    EngineRun run;
    EXPECT_EQ(run.start(std::string("COMPONENT Amp\n") + line + "\n"), kSimBadLine) << line;
    EXPECT_TRUE(logHas(run.base, std::string("Could not read: ") + line)) << line;
    EXPECT_TRUE(logHas(run.base, "Closed Simulation"));
  }
}

TEST(SimInitFile, CommentsSectionsBlanksCarriageReturnsAndLongLinesAreSkipped) {
  EngineRun run;
  // The tail looks like a value line on purpose. If a long line were read in pieces, the last
  // piece could set Gain[0] to 9, which the check for 0 would catch.
  std::string longComment = ";" + std::string(5000, 'x') + " Gain [0] = 9\n";
  // The value comes first and the filler after it: a left-over piece of y's taken as a line of its
  // own would have no index and stop the run.
  std::string longValue = "Gain [2] = 4 [ND] " + std::string(3000, 'y') + "\n";
  ASSERT_EQ(run.start("\n   \n\t; comment\nBEGIN_INPUTS\r\n\r\nCOMPONENT Amp\r\n\tGain [1] = 2\r\n" + longComment +
                      longValue),
            kSimOk);
  SimPort gain = findInputStorage("Amp", "Gain");
  EXPECT_EQ(gain.data[0], 0.0);
  EXPECT_EQ(gain.data[1], 2.0);
  EXPECT_EQ(gain.data[2], 4.0);
}

TEST(SimInitFile, LineEndsAtNulByte) {
  EngineRun run;
  std::string in = "COMPONENT Amp\nGain [0] = 5";
  // Appended separately because a NUL inside the literal would end the text there. The garbage has
  // no newline before it, so it belongs to the cut-off line; read as its own line it would give
  // kSimBadLine.
  in.push_back('\0');
  in += "garbage\n";
  ASSERT_EQ(run.start(in), kSimOk);
  EXPECT_EQ(findInputStorage("Amp", "Gain").data[0], 5.0);
}

TEST(SimInitFile, PrefixSelectsComponentsAndFormsTheBaseName) {
  TestWorld world;
  TestModel model;
  std::string run = world.path("tune");
  // Run name "tune" and prefix "A_" give the base "tune_A", without the final underscore. Under
  // this prefix A_Amp means the model's Amp, while lines under B_Amp are passed over without a
  // warning, even for a port that does not exist.
  writeFile(world.path("tune_A.in"), "COMPONENT A_Amp\nGain [0] = 2\nCOMPONENT B_Amp\nGain [0] = 3\nNoSuch [0] = 1\n");
  ASSERT_EQ(simInit(model, run.c_str(), "A_", SIM_EULER), kSimOk);
  EXPECT_EQ(findInputStorage("Amp", "Gain").data[0], 2.0);
  EXPECT_EQ(readFile(world.path("tune_A.log")).find("Warning"), std::string::npos);
  simClose();
}

TEST(SimInitFile, FileErrorsGiveTheirCodes) {
  {
    EngineRun run;  // a directory where the ".in" file should be: read error
    // simInit is called directly here because start() would try to write a file at this path. On
    // Linux a directory can be opened for reading and only the read fails, which separates this
    // case from a missing file.
    std::filesystem::create_directory(run.base + ".in");
    EXPECT_EQ(simInit(run.model, run.base.c_str(), "", SIM_EULER), kSimReadError);
    EXPECT_TRUE(logHas(run.base, "Couldn't read line"));
  }
  {
    EngineRun run;  // the echo cannot be created
    std::filesystem::create_directory(run.base + ".out");
    EXPECT_EQ(run.start("\n"), kSimEchoFailed);
    EXPECT_TRUE(logHas(run.base, "Could not open " + run.base + ".out"));
  }
  {
    TestWorld world;
    TestModel model;
    // The parent directories do not exist, so the log cannot be created and the message has to go
    // to standard output instead.
    std::string base = world.path("missing/dir/run");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimLogFailed);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not open log file " + base + ".log\n");
  }
}

TEST(SimInitFile, WithoutRunNameInputsGetZeroedStorage) {
  TestWorld world;
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(world.dir());
  TestModel model;
  int code = simInit(model, nullptr, "", SIM_EULER);
  // Restored before the first ASSERT, which would otherwise return from the test and leave the
  // process in a directory that is about to be removed.
  std::filesystem::current_path(previous);
  ASSERT_EQ(code, kSimOk);
  EXPECT_TRUE(std::filesystem::exists(world.path("sim.log")));
  EXPECT_FALSE(std::filesystem::exists(world.path("sim.out")));
  // The evaluation reads through every input pointer of the model, so it also shows that the
  // unconnected inputs were given storage.
  initStates();
  EXPECT_EQ(model.ampGain[0], 0.0);
  simClose();
}

TEST(SimInitFile, InitLogCountsEntries) {
  EngineRun run;
  ASSERT_EQ(run.start(""), kSimOk);
  // Inputs and outputs are counted by port, the connected input included, but states by element:
  // Decay's x and Lag's y[0] and y[1] make 3.
  EXPECT_TRUE(logHas(run.base, "Number of Inputs: 4"));
  EXPECT_TRUE(logHas(run.base, "Number of Outputs: 3"));
  EXPECT_TRUE(logHas(run.base, "Number of States: 3"));
  EXPECT_EQ(readLines(run.base + ".log").back(), "Initialized Simulation");
}

// ---------------------------------------------------------------- integrators

TEST(SimIntegrators, OneStepOfDecayFromOneWithDtPointOne) {
  // For d = -x from 1 with h = 0.1, Euler gives 1 - h = 0.9. The predictor-corrector averages the
  // slopes -1 and -0.9, giving 1 - 0.1 * 0.95 = 0.905. Runge-Kutta gives 1 - h + h^2/2 - h^3/6 +
  // h^4/24 = 0.9048375. Integrator 3 is unknown and falls back to Euler.
  struct Case {
    int integrator;
    double expected;
  } cases[] = {{SIM_EULER, 0.9}, {SIM_PREDICTOR_CORRECTOR, 0.905}, {SIM_RUNGE_KUTTA, 0.9048375}, {3, 0.9}};
  for (auto c : cases) {
    EngineRun run;
    ASSERT_EQ(run.start("COMPONENT Decay\nx [0] = 1\n", c.integrator), kSimOk);
    initStates();
    simStep(0.1, 0);
    EXPECT_NEAR(run.model.x[0], c.expected, 1e-12) << c.integrator;
    EXPECT_NEAR(run.model.decayOut[0], c.expected, 1e-12);  // outputs evaluated at the new time
    // The derivative also belongs to the new state, ready to serve as the first slope of the next
    // step.
    EXPECT_NEAR(run.model.dx[0], -c.expected, 1e-12);
    EXPECT_NEAR(simTime(), 0.1, 1e-15);
    EXPECT_DOUBLE_EQ(simDeltaT(), 0.1);
    EXPECT_EQ(logHas(run.base, "Unknown Integrator: Defaulting to Euler Integration"), c.integrator == 3);
  }
}

TEST(SimIntegrators, EvaluationCountPerStepAndFirstFlag) {
  // One evaluation per step is spent at the new state, so the opening slope is the one left by the
  // previous evaluation. That is why Euler needs 1 and not 2, and Runge-Kutta 4 and not 5.
  struct Case {
    int integrator;
    int perStep;
  } cases[] = {{SIM_EULER, 1}, {SIM_PREDICTOR_CORRECTOR, 2}, {SIM_RUNGE_KUTTA, 4}};
  for (auto c : cases) {
    EngineRun run;
    ASSERT_EQ(run.start("", c.integrator), kSimOk);
    initStates();
    EXPECT_EQ(run.model.firstEvaluations, 1);
    // Taken after initStates, whose own evaluation must not count towards the step.
    int before = run.model.evaluations;
    simStep(0.01, 0);
    EXPECT_EQ(run.model.evaluations - before, c.perStep);
    initStates();  // a restart is not a first evaluation
    EXPECT_EQ(run.model.firstEvaluations, 1);
    EXPECT_EQ(simTime(), 0.0);
  }
}

TEST(SimIntegrators, InitStatesRestartsFromInitialValues) {
  EngineRun run;
  ASSERT_EQ(run.start("COMPONENT Decay\nx [0] = 2\n"), kSimOk);
  initStates();
  for (int i = 0; i < 10; ++i) simStep(0.01, 0);
  EXPECT_LT(run.model.x[0], 2.0);
  initStates();
  // Compared exactly: the restart copies the initial value back, so no rounding from the ten steps
  // may remain.
  EXPECT_EQ(run.model.x[0], 2.0);
  EXPECT_EQ(simState(), SIM_RUNNING);
}

// ---------------------------------------------------------------- plot files

TEST(SimPlot, OnlyFlagOnePlotsTheWholePortWhateverTheIndex) {
  EngineRun run;
  // Out has one element, yet index 7 is accepted because the flag applies to the port. Flags of 2
  // and 0.5 do not plot: only a value of exactly 1 does.
  ASSERT_EQ(run.start("COMPONENT Decay\nx [0] = 1\nOut [7] = 1\nCOMPONENT Amp\nSigOut [0] = 2\n"
                      "COMPONENT Cmd_Gain\nSigOut [1] = 0.5\n"),
            kSimOk);
  initStates();
  // The second argument asks for a plot row after the step. Steps one and three ask for it, so the
  // rows are at 0.1 and 0.3 and the time 0.2 is missing.
  simStep(0.1, 1);
  simStep(0.1, 0);
  simStep(0.1, 1);
  // Closed before reading, so that buffered rows have reached the files.
  simClose();
  EXPECT_EQ(readFile(run.base + ".hdr"), "1: Time (seconds)\n2: Decay-Out[0] (ND)\n");
  auto plt = readLines(run.base + ".plt");
  ASSERT_EQ(plt.size(), 2u);
  EXPECT_EQ(plt[0], "0.100000 0.905000");
  EXPECT_EQ(plt[1].substr(0, 9), "0.300000 ");
}

// ---------------------------------------------------------------- fatal path

TEST(SimFatalPath, StepBeforeInitStatesUnderAGuardReturnsMinus1000) {
  EngineRun run;
  ASSERT_EQ(run.start(""), kSimOk);
  // Under a guard the fatal error comes back as a return code instead of ending the process.
  EXPECT_EQ(simGuarded([] { simStep(0.01, 0); }), kSimFatalCaught);
  EXPECT_TRUE(logHas(run.base, "SimFatal: SimState in SIM_INIT - You must call initStates()"));
  // The guard covered only that call; the run goes on.
  initStates();
  EXPECT_EQ(simGuarded([] { simStep(0.01, 0); }), 0);
}

TEST(SimFatalPath, WithoutAGuardTheProcessClosesAndExitsWithOne) {
  EngineRun run;
  ASSERT_EQ(run.start(""), kSimOk);
  // The step runs in a child process, so the exit and the close happen there and this process's
  // engine stays open. The log file is shared on disk, which lets the lines written by the child
  // be checked below.
  EXPECT_EXIT(simStep(0.01, 0), ::testing::ExitedWithCode(1), "SimFatal: SimState in SIM_INIT");
  auto log = readLines(run.base + ".log");
  ASSERT_GE(log.size(), 6u);
  std::vector<std::string> tail(log.end() - 6, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SimFatal: SimState in SIM_INIT - You must call initStates()", "",
                                            "Closing Simulation", "Closed Simulation", "*****************", "*"}));
}

TEST(SimFatalPath, InterruptEndsTheProcessAtTheNextStepEvenUnderAGuard) {
  EngineRun run;
  ASSERT_EQ(run.start(""), kSimOk);
  initStates();
  // The signal is raised inside the child. It does not end the process by itself: the next step
  // reports it. If the guard caught that error, the statement would return and the expected exit
  // would not happen.
  EXPECT_EXIT(
      {
        std::raise(SIGINT);
        simGuarded([] { simStep(0.01, 0); });
      },
      ::testing::ExitedWithCode(1), "Interrupt called");
  EXPECT_TRUE(logHas(run.base, "SimFatal: Interrupt called"));
}

TEST(SimFatalPath, NamesAtTheLengthLimits) {
  TestWorld world;
  std::string base = world.path("names");
  // The strings are members so that the same model can be registered again with different lengths.
  struct NameModel : SimModel {
    std::string component, name, description;
    SimRealVar out[1] = {0};
    void registerComponents() override {
      registerOutput(component.c_str(), out, name.c_str(), description.c_str(), std::string(80, 'u').c_str(), 1);
    }
    void connectComponents() override {}
    void evaluateModel(bool) override {}
  } model;
  model.component = std::string(kMaxComponentLength, 'c');
  model.name = std::string(kMaxNameLength, 'n');
  model.description = std::string(60, 'd');
  ASSERT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimTemplateWritten);
  EXPECT_NE(readFile(base + ".out")
                .find("\t" + model.name + " [0] = 0 [" + std::string(49, 'u') + "] " + std::string(49, 'd') + "\n"),
            std::string::npos);
  model.name += "n";
  // The stderr pattern is empty and matches anything; the message is checked in the log instead.
  EXPECT_EXIT(simInit(model, base.c_str(), "", SIM_EULER), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(logHas(base, "SimFatal: Name too long 33 for Max 32"));
  // Back to the longest allowed name, so that the component is the only thing over its limit in
  // the next attempt.
  model.name.pop_back();
  model.component += "c";
  EXPECT_EXIT(simInit(model, base.c_str(), "", SIM_EULER), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(logHas(base, "SimFatal: Component Name too long 200 for Max 199"));
}

TEST(SimFatalPath, TooManyStatesIsFatal) {
  TestWorld world;
  std::string base = world.path("many");
  struct BigModel : SimModel {
    // One element more than the limit, so that the oversized count still describes real memory.
    SimRealVar s[kMaxStates + 1] = {}, d[kMaxStates + 1] = {};
    int count = kMaxStates;
    void registerComponents() override { registerState("Big", s, d, "s", "", "", count); }
    void connectComponents() override {}
    void evaluateModel(bool) override {}
  } model;
  // Exactly kMaxStates elements are accepted. With no input file, the template code is the sign
  // that registration passed.
  ASSERT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimTemplateWritten);
  model.count = kMaxStates + 1;
  EXPECT_EXIT(simInit(model, base.c_str(), "", SIM_EULER), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(logHas(base, "SimFatal: Too many states for Max of 300!"));
}

TEST(SimFatalPath, ConnectExternalToAnUnknownInputIsFatal) {
  TestWorld world;
  std::string base = world.path("alias");
  struct AliasModel : TestModel {
    // An alias can only be given to an input already registered, and "Nope" is not.
    void connectComponents() override { connectExternal("Nope", "SigIn", "X", "Y"); }
  } model;
  EXPECT_EXIT(simInit(model, base.c_str(), "", SIM_EULER), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(logHas(base, "SimFatal: Could not find input Nope-SigIn"));
}

// ---------------------------------------------------------------- close, aliases, samples

TEST(SimClose, TwiceLogsClosingTwiceAndClosesOnce) {
  TestWorld world;
  TestModel model;
  std::string base = world.path("twice");
  // An empty file is a valid input that leaves every value at its default; a missing one would end
  // the run with the template.
  writeFile(base + ".in", "");
  ASSERT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimOk);
  initStates();
  simClose();
  EXPECT_EQ(simState(), SIM_CLOSED);
  EXPECT_FALSE(findInputStorage("Amp", "Gain"));  // storage freed
  simClose();
  // The second close still adds its opening line to the log, but finds nothing open and so writes
  // no "Closed Simulation".
  EXPECT_EQ(countLines(base, "Closing Simulation"), 2);
  EXPECT_EQ(countLines(base, "Closed Simulation"), 1);
}

TEST(SimClose, AliasesWithTheSameNameShareOneStorage) {
  TestWorld world;
  std::string base = world.path("shared");
  struct SharedModel : SimModel {
    SimRealVar* a = nullptr;
    SimRealVar* b = nullptr;
    void registerComponents() override {
      registerInput("A", &a, "SigIn", "Input Signal", "ND", 3);
      registerInput("B", &b, "SigIn", "Input Signal", "ND", 3);
    }
    void connectComponents() override {
      // Both inputs get the same outside name, so one line in the file sets the value for both,
      // and both pointers hold the same address.
      connectExternal("A", "SigIn", "Cmd", "In");
      connectExternal("B", "SigIn", "Cmd", "In");
    }
    void evaluateModel(bool) override {}
  } model;
  writeFile(base + ".in", "COMPONENT Cmd\nIn [2] = 4\n");
  ASSERT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimOk);
  EXPECT_EQ(model.a, model.b);
  EXPECT_EQ(model.b[2], 4.0);
  simClose();  // frees the shared storage once (the sanitizer build checks it)
}

TEST(SimSamples, FiredEveryPeriodAndTooLargeStepIsFatal) {
  TestWorld world;
  std::string base = world.path("sampled");
  struct SampledModel : TestModel {
    int sample = -1;
    int firedSeen = 0;
    void registerComponents() override {
      TestModel::registerComponents();
      sample = registerSample(0.1);
    }
    void evaluateModel(bool first) override {
      TestModel::evaluateModel(first);
      // Adds 1 for each evaluation that sees the sample fired. This counts firings correctly
      // because the run uses Euler, which evaluates once per step.
      firedSeen += sampleFired(sample);
    }
  } model;
  writeFile(base + ".in", "");
  ASSERT_EQ(simInit(model, base.c_str(), "", SIM_EULER), kSimOk);
  initStates();
  // Drops whatever the evaluation in initStates counted, leaving only the steps.
  model.firedSeen = 0;
  // Twenty steps of 0.025 reach t = 0.5, with four steps to each period of 0.1. The rounding of
  // the summed time must not lose or double a firing.
  for (int i = 0; i < 20; ++i) simStep(0.025, 0);
  EXPECT_EQ(model.firedSeen, 5);  // t = 0.1, 0.2, ... 0.5
  EXPECT_FALSE(sampleFired(model.sample));  // cleared after the evaluation that saw it
  EXPECT_EQ(readFile(base + ".log").find("Missed a sample"), std::string::npos);
  // From t = 0.5 this step would reach 0.85 and pass the sample times 0.6, 0.7 and 0.8 at once,
  // but a sample can fire only once per step.
  EXPECT_EQ(simGuarded([] { simStep(0.35, 0); }), kSimFatalCaught);
  EXPECT_TRUE(logHas(base, "SimFatal: Delta T: 0.350000 too large for SampleRate of 0.100000"));
  simClose();
}
