// The two plug-ins as their hosts use them: loaded with dlopen, called through their C
// exports, on the real clock; the named events sent from a second process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver_api.h"
#include "platform/plugin.h"
#include "platform/process.h"

using krv::kRootKey;
using krv::platform::Plugin;
using krv::testkit::TestWorld;

namespace {

// The function pointers lead into the loaded library and hold only as long as the plug-in is
// loaded; after a reset of the plug-in they must not be called.
struct Driver {
  std::unique_ptr<Plugin> plugin;
  InitMotionFn initMotion = nullptr;
  CloseMotionFn closeMotion = nullptr;
  UpdateMotionFn updateMotion = nullptr;
  UpdateActuatorsFn updateActuators = nullptr;
  SettleMotionFn settleMotion = nullptr;
  FeedbackActuatorsFn feedbackActuators = nullptr;
  GetMotionRangeFn getMotionRange = nullptr;

  bool complete() const {
    return initMotion && closeMotion && updateMotion && updateActuators && settleMotion && feedbackActuators &&
           getMotionRange;
  }
};

// A failed load returns a driver with null pointers. The helper returns a value, so it cannot use
// a fatal assertion; callers must check complete() before the first call.
Driver load(const std::string& name) {
  Driver d;
  std::string error;
  d.plugin = Plugin::load(krv::testkit::buildLibDir() + "/" + name + ".so", &error);
  EXPECT_TRUE(d.plugin) << error;
  if (!d.plugin) return d;
  d.initMotion = d.plugin->function<InitMotionFn>("initMotion");
  d.closeMotion = d.plugin->function<CloseMotionFn>("closeMotion");
  d.updateMotion = d.plugin->function<UpdateMotionFn>("updateMotion");
  d.updateActuators = d.plugin->function<UpdateActuatorsFn>("updateActuators");
  d.settleMotion = d.plugin->function<SettleMotionFn>("settleMotion");
  d.feedbackActuators = d.plugin->function<FeedbackActuatorsFn>("feedbackActuators");
  d.getMotionRange = d.plugin->function<GetMotionRangeFn>("getMotionRange");
  return d;
}

// Waits for an effect of another thread or process, a bounded time.
bool eventually(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, since the condition may have come true during the final
  // sleep.
  return done();
}

// The fastest limits the settings allow, so the platform travels in a few passes.
void fastLimits() {
  krv::writeText(kRootKey, "MotionVelMax", "0.01");
  krv::writeText(kRootKey, "MotionAccMax", "0.001");
}

// The list is taken by value because the sender program goes in front as the command to start.
// Exit code 0 says that the sender has finished, not that the driver has acted, so callers wait
// for the effect. A fatal assertion in here leaves just this helper, not the calling test.
void sendSignals(std::vector<std::string> names) {
  names.insert(names.begin(), KRV_MOTION_SIGNAL_SENDER);
  std::string error;
  auto child = krv::platform::ChildProcess::start(names, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(10000), 0);
}

}  // namespace

TEST(MotionPlugins, BothExportTheSevenEntryPoints) {
  TestWorld world;
  for (const char* name : {"motionDrv", "mdi_none"}) {
    Driver d = load(name);
    EXPECT_TRUE(d.complete()) << name;
  }
}

TEST(MotionPlugins, MdiNoneOpensWithoutABoardAndReportsTheLoopsPositions) {
  // Declared before the driver and so destroyed after it: the plug-in is unloaded while the test
  // world still exists.
  TestWorld world;
  fastLimits();
  Driver d = load("mdi_none");
  ASSERT_TRUE(d.complete());
  // The range is 0 until the driver is open; afterwards index 2 gives the z range.
  EXPECT_EQ(d.getMotionRange(2), 0.0);
  ASSERT_EQ(d.initMotion(10), 0);
  EXPECT_EQ(d.getMotionRange(2), 0.039116);
  double target[6] = {-0.5, -0.5, -0.5, -0.5, -0.5, -0.5};
  double out[6];
  EXPECT_TRUE(eventually([&] {
    // The target is sent again on each poll because a single command from rest moves at the settle
    // speed until the next one arrives.
    d.updateActuators(target);
    return d.feedbackActuators(out) == 6 && std::fabs(out[5] + 0.5) < 1e-6;
  }));
  double pos[3] = {0, 0, 0}, ori[3] = {0, 0, 0};
  int32_t reach[6];
  EXPECT_EQ(d.updateMotion(pos, ori, reach), 0);
  EXPECT_EQ(d.settleMotion(), 0);
  EXPECT_EQ(d.closeMotion(), 0);
  EXPECT_EQ(d.closeMotion(), KM_ERROR_DEVICE_OPEN);
}

TEST(MotionPlugins, MotionDrvWithoutAnAnalogOutputBoardDoesNotOpen) {
  TestWorld world;
  // Nothing is created at this path, so the open fails even on a machine that has a real board.
  krv::writeText(kRootKey, "MotionDaqDevice", world.path("comedi0"));
  Driver d = load("motionDrv");
  ASSERT_TRUE(d.complete());
  EXPECT_EQ(d.initMotion(10), KM_ERROR_DEVICE_OPEN);
  double c[6] = {0, 0, 0, 0, 0, 0};
  // The failed open leaves the driver closed, and later calls return the same code as the open
  // did.
  EXPECT_EQ(d.updateActuators(c), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(d.feedbackActuators(c), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(d.closeMotion(), KM_ERROR_DEVICE_OPEN);
}

TEST(MotionPlugins, TheNamedEventsFromAnotherProcessDisableEnableAndRefresh) {
  TestWorld world;
  fastLimits();
  Driver d = load("mdi_none");
  ASSERT_TRUE(d.complete());
  ASSERT_EQ(d.initMotion(10), 0);
  double target[6] = {-0.5, -0.5, -0.5, -0.5, -0.5, -0.5};
  double out[6];
  ASSERT_TRUE(eventually([&] {
    d.updateActuators(target);
    return d.feedbackActuators(out) == 6 && std::fabs(out[0] + 0.5) < 1e-6;
  }));

  sendSignals({krv::KRV_MOTION_DISABLE});
  // While disabled, the driver refuses commands with its own error code, but feedback keeps
  // working and shows the platform going down to -1.
  EXPECT_TRUE(eventually([&] { return d.updateActuators(target) == KM_ERROR_DEVICE_UPDATE; }));
  EXPECT_TRUE(eventually([&] { return d.feedbackActuators(out) == 6 && out[0] == -1.0; }));

  sendSignals({krv::KRV_MOTION_ENABLE});
  // This poll sends no command. The driver itself returns to the -0.5 requested earlier, so it
  // must keep the request across the disable.
  EXPECT_TRUE(eventually([&] { return d.feedbackActuators(out) == 6 && std::fabs(out[0] + 0.5) < 1e-6; }));

  // The setting must be written before the signal, since the refresh is what makes the open driver
  // take it up. Type 5 is a three-crank platform, so feedback then reports 3 actuators instead of
  // 6.
  krv::writeDword(kRootKey, "MotionType", 5);
  sendSignals({krv::KRV_MOTION_REFRESH});
  EXPECT_TRUE(eventually([&] { return d.feedbackActuators(out) == 3; }));
  EXPECT_EQ(d.closeMotion(), 0);
}

TEST(MotionPlugins, UnloadingAnOpenDriverStopsItsThreadsFirst) {
  TestWorld world;
  fastLimits();
  Driver d = load("mdi_none");
  ASSERT_TRUE(d.complete());
  ASSERT_EQ(d.initMotion(10), 0);
  double target[6] = {-0.9, -0.9, -0.9, -0.9, -0.9, -0.9};
  d.updateActuators(target);
  // A thread still running in the library's code after the unload would crash the process.
  d.plugin.reset();  // no close: the plug-in settles and stops its threads as it goes
  Driver again = load("mdi_none");
  ASSERT_TRUE(again.complete());
  // A fresh load that opens and closes normally shows that the unclosed driver left nothing behind
  // to block the next one.
  ASSERT_EQ(again.initMotion(10), 0);
  EXPECT_EQ(again.closeMotion(), 0);
}
