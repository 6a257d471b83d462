// motiondemo: the cabinet's ride test, queued by the console's "Motion Ride Test"
// (RideTest = C:\korvane\motiondemo\motiondemo.exe -test). It attaches the motion
// server, drives each axis of the platform slowly through its range and back
// (ride_plan.h), then settles the platform and detaches.
// Exit codes: 0 tested, 1 no axis to test or a call refused, 2 bad arguments, 3 the
// motion server cannot be reached.
#include <CLI/CLI.hpp>

#include "common/command_line.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "motion/client/motion_client.h"
#include "motion/drivers/motion_config.h"
#include "platform/debug_out.h"
#include "tools/ridetest/ride_plan.h"

namespace {

using krv::motion::MotionClient;
using krv::ridetest::kAxes;
using krv::ridetest::Pose;
using krv::ridetest::RidePlan;

constexpr const char* kAppName = "RideTest";
constexpr const char* kAxisNames[kAxes] = {"Back-Front", "Left-Right", "Up-Down", "Roll", "Pitch", "Yaw"};
// The pose is sent every 20 ms (the motion server's callers run at 30 to 60 frames a second).
constexpr uint32_t kSendIntervalMs = 20;
// After the settle: rest is when the actuators have not moved for this long, waited
// for at most kSettleWaitMs.
constexpr uint32_t kRestMs = 500;
constexpr uint32_t kSettleWaitMs = 15000;

constexpr int kExitTested = 0;
constexpr int kExitNotTested = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;

volatile std::sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

void log(const std::string& text) { krv::platform::debugOut("motiondemo: %s", text.c_str()); }

uint32_t msSince(std::chrono::steady_clock::time_point start) {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Waits until the actuator feedback stops changing (or the wait runs out).
void waitForRest(MotionClient& client) {
  const auto start = std::chrono::steady_clock::now();
  auto still = start;
  std::array<double, 6> last{};
  bool first = true;
  while (msSince(start) < kSettleWaitMs) {
    krv::motion::MotionFeedback f = client.ServiceGetFeedback();
    if (f.result <= 0) return;  // no feedback: nothing to wait for
    bool moved = first;
    for (int i = 0; i < f.result && i < 6; ++i) moved = moved || std::fabs(f.positions[i] - last[i]) > 1e-4;
    last = f.positions;
    first = false;
    if (moved) still = std::chrono::steady_clock::now();
    if (msSince(still) >= kRestMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log("the platform did not come to rest within " + std::to_string(kSettleWaitMs / 1000) + " s");
}

int rideTest() {
  MotionClient client;
  client.Attach(kAppName, 0, 0);
  if (int32_t e = client.GetLastError(); e != 0) log("Attach answered " + std::to_string(e));
  Pose ranges{};
  for (int axis = 0; axis < kAxes; ++axis) ranges[axis] = client.GetRange(axis);
  const krv::motion::MotionLimits limits = krv::motion::readMotionLimits();
  const RidePlan plan(ranges, limits.velMax, limits.accMax);
  if (plan.axesMoving() == 0) {
    log("the motion driver reports no axis to move; nothing tested");
    client.Detach();
    return kExitNotTested;
  }
  log("testing " + std::to_string(plan.axesMoving()) + " axes, " + std::to_string(plan.durationMs() / 1000) +
      " s (each end reached in " + std::to_string(plan.quarterMs()) + " ms)");

  const auto start = std::chrono::steady_clock::now();
  int lastAxis = -1;
  for (uint32_t t = 0; t < plan.durationMs() && !gStop; t = msSince(start)) {
    if (int axis = plan.axisAt(t); axis >= 0 && axis != lastAxis) {
      lastAxis = axis;
      char line[96];
      std::snprintf(line, sizeof line, "%s through +-%.4f", kAxisNames[axis], double(ranges[axis]));
      log(line);
    }
    const Pose p = plan.poseAt(t);
    client.SetPosition(p[0], p[1], p[2], p[3], p[4], p[5]);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendIntervalMs));
  }
  if (gStop) log("stopped; settling the platform");
  client.SetPosition(0, 0, 0, 0, 0, 0);
  client.Settle();
  waitForRest(client);
  client.Detach();
  log(gStop ? "stopped before the end" : "done");
  return gStop ? kExitNotTested : kExitTested;
}

}  // namespace

int main(int argc, char** argv) {
  // The console queues "-test" with one dash, as the cabinet's tools have always been
  // called; CLI11 reads it as the long option.
  std::string longTest = "--test";
  std::vector<char*> args(argv, argv + argc);
  for (char*& a : args)
    if (std::strcmp(a, "-test") == 0) a = longTest.data();

  CLI::App app{"motiondemo: the cabinet's ride test. Attaches the motion server, moves each axis of the platform "
               "slowly through its range and back within the motion loop's limits, then settles the platform.",
               "motiondemo"};
  krv::addVersionFlag(app);
  bool test = false;
  app.add_flag("--test", test, "run the ride test (the console queues \"-test\")");
  if (int status = krv::parseCommandLine(app, int(args.size()), args.data()); status >= 0) return status;
  if (!test) {
    std::fprintf(stderr, "%s", app.help().c_str());
    return kExitUsage;
  }
  struct sigaction stop = {};
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  try {
    return rideTest();
  } catch (const krv::motion::CallError& e) {
    log(std::string("the motion server: ") + e.what());
    return e.code() == krv::motion::kResultUnreachable ? kExitUnreachable : kExitNotTested;
  }
}
