/*
 * Drives the washout model through its start, step and close calls and compares return codes,
 * files, poses and engine ports with worked values. Typically a test writes a tuning file, starts
 * the model on it, steps it with vehicle angles, rates and accelerations, then reads the step's
 * outputs or looks up a component's port by name. The open run is shared by the whole process, so
 * it must be closed before another start succeeds. The component tests skip the engine and wire
 * inputs by hand, and one test steps a hand-fused model alongside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "motion/engine/sim_engine.h"
#include "bench/washout/fused_washout.h"
#include "motion/washout/washout.h"
#include "motion/washout/washout_components.h"

using namespace krv::motion;
using krv::testkit::TestWorld;

namespace {

using krv::testkit::readFile;
using krv::testkit::readLines;
using krv::testkit::writeFile;

// A tuning file: unit gains, wide limits, gravity (0, 0, 9.81), stable filters.
std::string tuning(const std::string& extra = "", bool filters = true) {
  // The extra text goes last because a later assignment to the same port replaces an earlier one;
  // tests use this to change single values. Without filters their B[0] stays zero, which ends the
  // process at start.
  std::ostringstream s;
  auto vec = [&](const char* comp, const char* port, double a, double b, double c) {
    s << "COMPONENT " << comp << "\n" << port << " [0] = " << a << "\n" << port << " [1] = " << b << "\n"
      << port << " [2] = " << c << "\n";
  };
  vec("MotionCommand_AccelGains", "Gain", 1, 1, 1);
  vec("MotionCommand_AngRateGains", "Gain", 1, 1, 1);
  vec("MotionCommand_AngleGains", "Gain", 1, 1, 1);
  vec("MotionCommand_AngRateLimits", "UpperLimit", 1, 1, 1);
  vec("MotionCommand_AngRateLimits", "LowerLimit", -1, -1, -1);
  vec("MotionCommand_AngleLimits", "UpperLimit", 1, 1, 1);
  vec("MotionCommand_AngleLimits", "LowerLimit", -1, -1, -1);
  vec("MotionCommand_LocalGrav", "Vector", 0, 0, 9.81);
  vec("SFLimit", "UpperLimit", 10, 10, 10);
  vec("SFLimit", "LowerLimit", -10, -10, -10);
  s << "COMPONENT Gravity\nSigIn2 [0] = 9.81\n";
  if (filters) {
    for (const char* hp : {"XHPFilter", "YHPFilter", "ZHPFilter", "RollHPFilter", "PitchHPFilter", "YawHPFilter"})
      vec(hp, "B", 1, 4, 4);
    for (const char* hp : {"XHPFilter", "YHPFilter", "ZHPFilter", "RollHPFilter", "PitchHPFilter", "YawHPFilter"})
      vec(hp, "A", 1, 0, 0);
    for (const char* lp : {"RollLPFilter", "PitchLPFilter"}) {
      vec(lp, "B", 1, 2, 1);
      // Has no COMPONENT line of its own: it belongs to the low-pass filter that vec has just
      // named, so it must directly follow that call.
      s << "A [1] = 1\n";
    }
  }
  s << extra;
  return s.str();
}

// Closes the run when a test ends, even after a failed ASSERT, so that the next test can start.
// Closing a run that is not open only returns a code. The member world must come before base,
// whose initial value uses it.
struct Washout {
  TestWorld world;
  std::string base = world.path("krvmo");
  int start(const std::string& in) {
    writeFile(base + ".in", in);
    return washoutInit(base.c_str());
  }
  ~Washout() { washoutClose(); }
};

// The outputs start at 7, a value no test expects, so a zero found after a rejected step proves
// that the step wrote it.
struct Step {
  float angles[3] = {0, 0, 0}, rates[3] = {0, 0, 0}, accel[3] = {0, 0, 0};
  float pos[3] = {7, 7, 7}, ori[3] = {7, 7, 7};
  int run(float dt = 0.02f) { return washoutStep(dt, angles, rates, accel, pos, ori); }
};

// An unknown port gives NAN, which fails EXPECT_EQ and EXPECT_NEAR, so a misspelt name cannot pass
// them. EXPECT_NE would let it through, so pair that with one of the others.
double port(const char* component, const char* name, int index) {
  SimPort p = findOutputData(component, name);
  return p ? p.data[index] : NAN;
}

}  // namespace

TEST(WashoutInit, MissingTuningFileWritesTemplateWithAliasesUnderMotionCommand) {
  Washout w;
  EXPECT_EQ(washoutInit(w.base.c_str()), kSimTemplateWritten);
  std::string echo = readFile(w.base + ".out");
  // Searching backwards from position 0 can match only at the start, so this tests that the echo
  // begins with the text.
  EXPECT_EQ(echo.rfind("BEGIN_INPUTS\n;\n; Initialization of Unconnected Inputs\n;\nCOMPONENT ScaleRollLP\n"
                       "\tGain [0] = 0.000000 [ND] Gain\nCOMPONENT XVehicleTM\nCOMPONENT XTiltTM\n",
                       0),
            0u);
  for (const char* alias : {"LocalLinAccel", "LocalAngVel", "EulerAngles"}) {
    std::string lines = std::string("COMPONENT MotionCommand\n");
    for (int i = 0; i < 3; ++i)
      lines += "\t" + std::string(alias) + " [" + std::to_string(i) + "] = 0.000000 [ND] Input Signal\n";
    EXPECT_NE(echo.find(lines), std::string::npos) << alias;
  }
  EXPECT_NE(echo.find("COMPONENT Select\n\tRollState [0] = 0.000000 [rad] LowPass Filter Roll\n"), std::string::npos);
  EXPECT_NE(echo.find("COMPONENT Output\n\tMotPos [0] = 0 [m] Motion Position\n"), std::string::npos);
  EXPECT_NE(echo.find("COMPONENT SFLimit\n\tUpperLimit [0] = 0.000000 [m/s/s] Upper Limit\n"), std::string::npos);
  // The facade stays closed: a second start is allowed.
  EXPECT_EQ(washoutStep(0.02f, nullptr, nullptr, nullptr, Step().pos, Step().ori), kWashoutNotOpen);
  EXPECT_EQ(w.start(tuning()), kWashoutOk);
}

TEST(WashoutInit, GainsOnlyTuningEndsTheProcessNamingRollHPFilter) {
  Washout w;
  writeFile(w.base + ".in", tuning("", false));
  // The exit happens in a child process, so the model stays closed in this one. The log the child
  // wrote is on disk and can be read below.
  EXPECT_EXIT(washoutInit(w.base.c_str()), ::testing::ExitedWithCode(1), "RollHPFilter");
  std::string lastFatal;
  for (auto& line : readLines(w.base + ".log"))
    if (line.rfind("SimFatal: ", 0) == 0) lastFatal = line;
  EXPECT_EQ(lastFatal, "SimFatal: Transfer Function RollHPFilter B[0] is zero");
}

TEST(WashoutInit, LowPassWithZeroB0IsFatalToo) {
  Washout w;
  writeFile(w.base + ".in", tuning("COMPONENT PitchLPFilter\nB [0] = 0\n"));
  EXPECT_EXIT(washoutInit(w.base.c_str()), ::testing::ExitedWithCode(1), "PitchLPFilter B\\[0\\] is zero");
}

TEST(WashoutInit, OpenAndCloseCodes) {
  Washout w;
  EXPECT_EQ(washoutClose(), kWashoutNotOpen);
  ASSERT_EQ(w.start(tuning()), kWashoutOk);
  // A refused second start must leave the first run open, which the successful close on the next
  // line shows.
  EXPECT_EQ(washoutInit(w.base.c_str()), kWashoutAlreadyOpen);
  EXPECT_EQ(washoutClose(), kWashoutOk);
  EXPECT_EQ(washoutClose(), kWashoutNotOpen);
  Step s;
  EXPECT_EQ(s.run(), kWashoutNotOpen);
}

// The cases share one run, so a rejected step must also leave the engine's time where it was. NAN
// makes every comparison false, so a check that only looks for too small or too large would let it
// in.
TEST(WashoutStep, IntervalOutsideLimitsIsRejectedWithZeroOutputs) {
  Washout w;
  ASSERT_EQ(w.start(tuning()), kWashoutOk);
  struct Case {
    float dt;
    int expected;
  } cases[] = {{0.0f, kWashoutBadInterval},   {0.036f, kWashoutBadInterval}, {-0.01f, kWashoutBadInterval},
               {NAN, kWashoutBadInterval},    {0.035f, kWashoutOk},          {0.001f, kWashoutOk}};
  for (auto c : cases) {
    Step s;
    s.accel[0] = 1.0f;
    double before = simTime();
    EXPECT_EQ(s.run(c.dt), c.expected) << c.dt;
    if (c.expected != kWashoutOk) {
      EXPECT_EQ(simTime(), before);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s.pos[i], 0.0f);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s.ori[i], 0.0f);
    } else {
      EXPECT_NEAR(simTime() - before, c.dt, 1e-9);
    }
  }
}

TEST(WashoutStep, NonFiniteVehicleInputIsRejectedAndDoesNotPoisonTheModel) {
  Washout w;
  ASSERT_EQ(w.start(tuning()), kWashoutOk);
  Step bad;
  bad.accel[1] = INFINITY;
  EXPECT_EQ(bad.run(), kWashoutBadInput);
  // Clears the infinite acceleration first, so that the second rejection can come only from the
  // rate.
  bad.accel[1] = 0;
  bad.rates[2] = NAN;
  EXPECT_EQ(bad.run(), kWashoutBadInput);
  Step good;
  good.accel[0] = 1.0f;
  EXPECT_EQ(good.run(), kWashoutOk);
  // The second good step matters: a bad value kept in a filter or integrator state might reach the
  // position only a step later.
  EXPECT_EQ(good.run(), kWashoutOk);
  EXPECT_TRUE(std::isfinite(good.pos[0]));
  EXPECT_NE(good.pos[0], 0.0f);
}

TEST(WashoutStep, FatalErrorDuringStepReturnsMinus1000WithZeroOutputs) {
  Washout w;
  ASSERT_EQ(w.start(tuning()), kWashoutOk);
  simClose();  // the engine run ends under the facade: the next step is a fatal error
  Step s;
  EXPECT_EQ(s.run(), kWashoutFatal);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.pos[i], 0.0f);
  // A fatal step leaves the facade open, so it still has to be closed, and that close succeeds.
  EXPECT_EQ(washoutClose(), kWashoutOk);
}

TEST(WashoutStep, VehicleAtRestAndLevelKeepsThePlatformAtZero) {
  Washout w;
  ASSERT_EQ(w.start(tuning()), kWashoutOk);
  // 2000 steps of 0.033 s are 66 s, long enough for a small constant error to add up in the
  // integrators and show as drift.
  for (int i = 0; i < 2000; ++i) {
    Step s;
    ASSERT_EQ(s.run(0.033f), kWashoutOk);
    for (int k = 0; k < 3; ++k) {
      ASSERT_NEAR(s.pos[k], 0.0, 1e-6) << i;
      ASSERT_NEAR(s.ori[k], 0.0, 1e-6) << i;
    }
  }
  EXPECT_NEAR(port("SFLimit", "SpecForceLim", 2), -9.81, 1e-6);
  EXPECT_NEAR(port("MotionCommand_SpecForce", "SigOut", 2), -9.81, 1e-12);
}

TEST(WashoutStep, RadialLimitKeepsDirectionAndCapsLength) {
  // The acceleration (3, 4) has length 5. A radial limit of 2 scales it by 2/5 to (1.2, 1.6),
  // while a limit of 10 is not reached. A limit of 0 switches the radial limit off, and the axis
  // limits of 10 leave the vector as it is.
  struct Case {
    double xyLimiting;
    double x, y;
  } cases[] = {{2.0, 1.2, 1.6}, {0.0, 3.0, 4.0}, {10.0, 3.0, 4.0}};
  for (auto c : cases) {
    Washout w;
    ASSERT_EQ(w.start(tuning("COMPONENT SFLimit\nXYLimiting [0] = " + std::to_string(c.xyLimiting) + "\n")),
              kWashoutOk);
    Step s;
    s.accel[0] = 3.0f;
    s.accel[1] = 4.0f;
    ASSERT_EQ(s.run(0.01f), kWashoutOk);
    EXPECT_NEAR(port("SFLimit", "SpecForceLim", 0), c.x, 1e-6) << c.xyLimiting;
    EXPECT_NEAR(port("SFLimit", "SpecForceLim", 1), c.y, 1e-6) << c.xyLimiting;
    washoutClose();
  }
}

TEST(WashoutStep, PerAxisSpecificForceLimitsUpperFirst) {
  Washout w;
  ASSERT_EQ(w.start(tuning("COMPONENT SFLimit\nUpperLimit [0] = 0.5\nLowerLimit [1] = -0.25\nUpperLimit [2] = 1\n")),
            kWashoutOk);
  Step s;
  s.accel[0] = 3.0f;
  s.accel[1] = -4.0f;
  s.accel[2] = 5.0f;  // vertical specific force 5 m/s/s above one g
  ASSERT_EQ(s.run(0.01f), kWashoutOk);
  EXPECT_NEAR(port("SFLimit", "SpecForceLim", 0), 0.5, 1e-9);
  EXPECT_NEAR(port("SFLimit", "SpecForceLim", 1), -0.25, 1e-9);
  // The z limits act on the difference from one g. An acceleration of 5 gives a specific force of
  // 5 - 9.81 = -4.81, which is 5 above rest; that is capped at 1 and g is taken off again, leaving
  // -8.81. The float constant is needed here, as it differs from 9.81 by about 4e-7, far more than
  // the tolerance.
  EXPECT_NEAR(port("SFLimit", "SpecForceLim", 2), 1.0 - static_cast<double>(9.81f), 1e-9);
}

TEST(WashoutStep, AngleFollowingLagsTheVehicleRollWithTimeConstantOfFiftyMilliseconds) {
  Washout w;
  ASSERT_EQ(w.start(tuning("COMPONENT Select\nAngleFlag [0] = 1.0\nCOMPONENT MotionCommand_AngleGains\nGain [0] = 0.5\n")),
            kWashoutOk);
  const double R = 0.2, target = 0.5 * R;
  Step s;
  s.angles[0] = static_cast<float>(R);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(s.run(0.001f), kWashoutOk);  // 0.05 s
  // The new vehicle angle takes effect from the first step on (one step late).
  EXPECT_NEAR(port("Select", "RollOut", 0), target * (1 - std::exp(-1.0)), 1e-3);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(s.run(0.01f), kWashoutOk);  // 0.55 s
  // After 0.55 s, eleven time constants, about 0.1 * e^-11 = 1.7e-6 is left, below the tolerance.
  EXPECT_NEAR(port("Select", "RollOut", 0), target, 1e-5);
  EXPECT_NEAR(s.ori[0], target, 1e-5);  // no tilt: the platform rolls with the vehicle
}

TEST(WashoutStep, OtherAngleFlagUsesTheWashedOutRates) {
  Washout w;
  // Half a flag does not count as set: only the integrated rates may reach the roll output, though
  // the vehicle angle is 0.2.
  ASSERT_EQ(w.start(tuning("COMPONENT Select\nAngleFlag [0] = 0.5\n")), kWashoutOk);
  Step s;
  s.angles[0] = 0.2f;
  s.rates[0] = 0.3f;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s.run(0.01f), kWashoutOk);
  // Without this check the next line could pass with both ports at zero.
  EXPECT_NE(port("RollInt", "SigOut", 0), 0.0);
  EXPECT_EQ(port("Select", "RollOut", 0), port("RollInt", "SigOut", 0));
}

TEST(WashoutStep, EchoOfAnEchoIsUnchanged) {
  Washout w;
  ASSERT_EQ(w.start(tuning("COMPONENT Output\nMotPos [0] = 1\n")), kWashoutOk);
  washoutClose();
  std::string first = readFile(w.base + ".out");
  ASSERT_EQ(w.start(first), kWashoutOk);
  // Read while the second run is still open, so the echo must be complete once the start returns.
  EXPECT_EQ(readFile(w.base + ".out"), first);
}

TEST(WashoutComponents, OutputRecoversTheAnglesOfTheVehicleMatrix) {
  using namespace krv::motion::washout;
  struct Case {
    double roll, pitch, yaw;
  } cases[] = {{0.1, -0.2, 0.3}, {-0.5, 0.4, -1.2}, {0.0, 0.0, 0.0}};
  for (auto c : cases) {
    // The component reads its inputs through pointers, which the engine otherwise connects. These
    // locals stand in for the other components' outputs and must outlive the call to outputs. With
    // a level tilt matrix, the platform's angles must be the vehicle's own.
    double vehicle[9], tilt[9], x = 0, y = 0, z = 0;
    angleMatrix(c.roll, c.pitch, c.yaw, vehicle);
    angleMatrix(0, 0, 0, tilt);
    MotionOutput out;
    out.TiltTM = tilt;
    out.VehicleTM = vehicle;
    out.FiltXPos = &x;
    out.FiltYPos = &y;
    out.FiltZPos = &z;
    out.outputs();
    EXPECT_NEAR(out.MotOri[0], c.roll, 1e-12);
    EXPECT_NEAR(out.MotOri[1], c.pitch, 1e-12);
    EXPECT_NEAR(out.MotOri[2], c.yaw, 1e-12);
  }
  // Row 2 of M is (-sin pitch, sin roll cos pitch, cos roll cos pitch).
  double m[9];
  angleMatrix(0.3, 0.2, 0.1, m);
  EXPECT_NEAR(m[6], -std::sin(0.2), 1e-15);
  EXPECT_NEAR(m[7], std::sin(0.3) * std::cos(0.2), 1e-15);
  EXPECT_NEAR(m[8], std::cos(0.3) * std::cos(0.2), 1e-15);
}

TEST(WashoutComponents, EulerRatesAtRollNinetyDegreesSwapPitchAndYaw) {
  using namespace krv::motion::washout;
  // At a roll of ninety degrees the sine is 1 and the cosine practically 0, so the pitch rate is
  // -0.3 and the yaw rate 0.2. Zero pitch keeps the divisor cos(theta) at 1.
  double rates[3] = {0.1, 0.2, 0.3}, roll = M_PI / 2, pitch = 0, yaw = 0;
  EulerRates e;
  e.LocalAngVel = rates;
  e.EulerAngle0 = &roll;
  e.EulerAngle1 = &pitch;
  e.EulerAngle2 = &yaw;
  e.outputs();
  EXPECT_NEAR(e.EulerRate0[0], 0.1, 1e-12);
  EXPECT_NEAR(e.EulerRate1[0], -0.3, 1e-12);  // q cos(phi) - r sin(phi)
  EXPECT_NEAR(e.EulerRate2[0], 0.2, 1e-12);   // (q sin(phi) + r cos(phi)) / cos(theta)
}

// The engine-driven model and the same equations fused by hand agree step for step.
TEST(WashoutStep, AgreesWithTheHandFusedEquations) {
  Washout w;
  ASSERT_EQ(w.start(tuning("COMPONENT SFLimit\nXYLimiting [0] = 2.5\nCOMPONENT ScalePitchLP\nGain [0] = 0.1\n"
                           "COMPONENT ScaleRollLP\nGain [0] = -0.1\nCOMPONENT Tilt\nEulerAngle2 [0] = 0.05\n")),
            kWashoutOk);
  krv::bench::FusedParams p{};
  // Reads the values the engine holds after parsing the tuning file, so both models compute with
  // the same numbers. It needs a started run.
  auto in = [](const char* c, const char* port, int i) { return findInputStorage(c, port).data[i]; };
  for (int i = 0; i < 3; ++i) {
    p.accelGain[i] = in("MotionCommand_AccelGains", "Gain", i);
    p.rateGain[i] = in("MotionCommand_AngRateGains", "Gain", i);
    p.angleGain[i] = in("MotionCommand_AngleGains", "Gain", i);
    p.rateUpper[i] = in("MotionCommand_AngRateLimits", "UpperLimit", i);
    p.rateLower[i] = in("MotionCommand_AngRateLimits", "LowerLimit", i);
    p.angleUpper[i] = in("MotionCommand_AngleLimits", "UpperLimit", i);
    p.angleLower[i] = in("MotionCommand_AngleLimits", "LowerLimit", i);
    p.gravity[i] = in("MotionCommand_LocalGrav", "Vector", i);
    p.sfUpper[i] = in("SFLimit", "UpperLimit", i);
    p.sfLower[i] = in("SFLimit", "LowerLimit", i);
  }
  // This limit, the two scales and the tilt yaw below are typed in again, so they must be changed
  // together with the tuning text above.
  p.xyLimiting = 2.5;
  // The position in this list is the filter's index in the fused parameters, so the order matters:
  // rotations first, then x, y, z. The low-pass list below likewise puts pitch before roll.
  const char* hp[6] = {"RollHPFilter", "PitchHPFilter", "YawHPFilter", "XHPFilter", "YHPFilter", "ZHPFilter"};
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 3; ++i) {
      p.hpA[f][i] = in(hp[f], "A", i);
      p.hpB[f][i] = in(hp[f], "B", i);
    }
  const char* lp[2] = {"PitchLPFilter", "RollLPFilter"};
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 2; ++i) p.lpA[f][i] = in(lp[f], "A", i);
    for (int i = 0; i < 3; ++i) p.lpB[f][i] = in(lp[f], "B", i);
  }
  p.scaleRoll = -0.1;
  p.scalePitch = 0.1;
  p.gravitySigIn2 = in("Gravity", "SigIn2", 0);
  p.tiltYaw = 0.05;
  krv::bench::FusedWashout fused(p);
  // Covers 40 s with inputs of unrelated periods that also drive the limiters: the lateral
  // acceleration starts at 3, above the radial limit of 2.5, and the yaw rate peaks at 1.5, above
  // its limit of 1.
  for (int i = 0; i < 2000; ++i) {
    double t = i * 0.02;
    Step s;
    s.angles[0] = static_cast<float>(0.3 * std::sin(0.5 * t));
    s.angles[1] = static_cast<float>(0.2 * std::cos(0.3 * t));
    s.rates[0] = static_cast<float>(0.8 * std::sin(1.3 * t));
    s.rates[1] = static_cast<float>(0.6 * std::cos(0.7 * t));
    s.rates[2] = static_cast<float>(1.5 * std::sin(0.2 * t));
    s.accel[0] = static_cast<float>(4.0 * std::sin(0.4 * t));
    s.accel[1] = static_cast<float>(3.0 * std::cos(0.9 * t));
    s.accel[2] = static_cast<float>(2.0 * std::sin(3.0 * t));
    float pos[3], ori[3];
    ASSERT_EQ(s.run(0.02f), kWashoutOk);
    fused.step(0.02f, s.angles, s.rates, s.accel, pos, ori);
    for (int k = 0; k < 3; ++k) {
      // Compared exactly, not within a tolerance: even a changed order of additions in one of the
      // models can break this. ASSERT stops at the first differing step, before the error spreads
      // through the filter states.
      ASSERT_EQ(s.pos[k], pos[k]) << i;
      ASSERT_EQ(s.ori[k], ori[k]) << i;
    }
  }
}

#ifdef KRV_DEMO_TUNING
// The default tuning for a six-crank platform: a sustained forward acceleration
// moves the platform, tilts it and lets it drift back, all within the travel
// (x 0.028194 m, pitch 0.1752 rad).
TEST(DefaultTuning, SustainedAccelerationMovesTiltsAndDriftsBackWithinTravel) {
  TestWorld world;
  std::string base = world.path("krvmo");
  // Works on a copy, so the .out and .log files land in the test's directory and not beside the
  // original tuning file.
  writeFile(base + ".in", readFile(KRV_DEMO_TUNING));
  ASSERT_EQ(washoutInit(base.c_str()), kWashoutOk);
  Step s;
  s.accel[0] = 3.0f;
  double peakX = 0, peakPitch = 0, peakPitchRate = 0, lastPitch = 0;
  for (int i = 0; i < 600; ++i) {  // 12 s at 50 Hz
    ASSERT_EQ(s.run(0.02f), kWashoutOk);
    peakX = std::max(peakX, std::fabs(static_cast<double>(s.pos[0])));
    peakPitch = std::max(peakPitch, std::fabs(static_cast<double>(s.ori[1])));
    // The rate is the change over one step divided by its 0.02 s; lastPitch starts at 0, the
    // platform's level position.
    peakPitchRate = std::max(peakPitchRate, std::fabs(s.ori[1] - lastPitch) / 0.02);
    lastPitch = s.ori[1];
  }
  EXPECT_GT(peakX, 0.005);
  EXPECT_LT(peakX, 0.028194);
  EXPECT_LT(std::fabs(s.pos[0]), 0.1 * peakX);  // drifted back
  EXPECT_GT(std::fabs(s.ori[1]), 0.05);         // the sustained part is held by tilt
  EXPECT_LT(peakPitch, 0.1752);
  EXPECT_LT(peakPitchRate, 0.1);  // rad/s
  EXPECT_EQ(washoutClose(), kWashoutOk);
}
#endif
