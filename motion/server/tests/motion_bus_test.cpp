// The real KrvMotion, started by bus activation on a private bus, with the recording
// driver: a game-like client attaches, sends positions, plays an effect from a file, and
// the driver saw the combined commands; KRV_SHUTDOWN ends the server after settling.
#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_files.h"
#include "motion/client/motion_client.h"
#include "motion/server/motion_driver_binding.h"
#include "motion/server/tests/bus_world.h"
#include "platform/events.h"
#include "platform/process.h"

namespace krv::motion {
namespace {

using testing::MotionBusWorld;
using testing::eventually;

TEST(MotionBus, AnErrorReplyIsUnreachableTimedOutOrAFailure) {
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"com.korvane.Error.CallTimedOut", kResultTimeout},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", kResultUnreachable},
      {"org.freedesktop.DBus.Error.Disconnected", kResultUnreachable},
      {"org.freedesktop.DBus.Error.Spawn.ExecFailed", kResultUnreachable},
      {"com.korvane.Input1.Error.Failed", kResultFail},  // another server's code rule is not this one's
      {"org.freedesktop.DBus.Error.InvalidArgs", kResultFail},
  };
  for (const Case& c : cases) EXPECT_EQ(errorCode(sdbus::Error(c.name, "80070057")), c.code) << c.name;
}

TEST(MotionBus, AGameAttachesSendsPositionsAndPlaysAnEffectTheDriverSeesTheCombinedCommands) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  testkit::writeFile(w.world().path("bump.txt"), "0, 1, 0, 0, 0, 0, 0\n1, 2, 0, 0, 0, 0, 0\n");

  MotionClient game;
  game.Init();
  EXPECT_EQ(game.GetLastError(), KM_ERROR);
  EXPECT_EQ(game.GetLastError(), KM_SUCCESS);
  EXPECT_NE(readDword(kRootKey, "MotionProcID", 0), 0u) << "activation started the server";

  game.Attach("jet", 0, 0);
  EXPECT_EQ(game.GetLastError(), KM_SUCCESS);
  MotionStatus s = game.ServiceGetStatus();
  EXPECT_TRUE(s.attached);
  EXPECT_TRUE(s.driverOpen);
  EXPECT_TRUE(s.washoutOn);
  EXPECT_EQ(s.appName, "jet");
  EXPECT_NE(s.driverFile.find("motion_recorder"), std::string::npos);

  game.SetPosition(0.01f, 0, 0, 0, 0, 0.05f);
  ASSERT_TRUE(eventually([&] { return !w.updates().empty(); }));
  testing::DriverCall first = w.updates().back();
  EXPECT_NEAR(first.pose[0], 0.01, 1e-6);
  EXPECT_NEAR(first.pose[5], 0.05, 1e-6);
  MotionPose p = game.GetPosition();
  EXPECT_FLOAT_EQ(p.x, 0.01f);

  const int32_t handle = game.LoadEffect(w.world().path("bump.txt"));
  EXPECT_EQ(handle, 1 << 16) << "the first effect of the first server start";
  game.PlayEffect(handle, 0, 0);
  // Two frames, then one send without the effect: 0.01 + 0.0254, 0.01 + 0.0508, 0.01.
  ASSERT_TRUE(eventually([&] {
    auto u = w.updates();
    return u.size() >= 4 && std::fabs(u.back().pose[0] - 0.01) < 1e-6;
  }));
  auto updates = w.updates();
  bool sawFirstFrame = false, sawSecondFrame = false;
  for (auto& u : updates) {
    sawFirstFrame = sawFirstFrame || std::fabs(u.pose[0] - (0.01 + 0.0254)) < 1e-6;
    sawSecondFrame = sawSecondFrame || std::fabs(u.pose[0] - (0.01 + 0.0508)) < 1e-6;
  }
  EXPECT_TRUE(sawFirstFrame);
  EXPECT_TRUE(sawSecondFrame);
  EXPECT_NEAR(game.GetRange(kDofZ), 0.039116, 1e-7);
  EXPECT_EQ(game.ServiceGetFeedback().result, 6);
}

// A game keeps its effect handle across a restart of the server (KrvKill, a crash): the
// fresh server's effects start at a new base, so the stale handle names no effect and
// PlayEffect reports the invalid handle instead of playing whatever loaded first there.
TEST(MotionBus, AnEffectHandleFromBeforeARestartOfTheServerIsInvalid) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  testkit::writeFile(w.world().path("bump.txt"), "0, 1, 0, 0, 0, 0, 0\n");
  testkit::writeFile(w.world().path("dive.txt"), "0, 0, 0, -3, 0, 0, 0\n");
  MotionClient game;
  game.Init();
  const int32_t stale = game.LoadEffect(w.world().path("bump.txt"));
  ASSERT_GE(stale, 0);
  const int pid = int(readDword(kRootKey, "MotionProcID", 0));
  ASSERT_GT(pid, 0);
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_NE(shutdown, nullptr);
  shutdown->set();
  ASSERT_TRUE(eventually([&] { return !platform::processAlive(pid); }, 20000));
  shutdown->reset();

  // Another game's effect is the first one the fresh server loads.
  MotionClient other;
  other.Attach("jet", 0, 0);
  const int32_t dive = other.LoadEffect(w.world().path("dive.txt"));
  ASSERT_NE(int(readDword(kRootKey, "MotionProcID", 0)), pid) << "a fresh server";
  EXPECT_GE(dive, 0);
  EXPECT_NE(dive, stale);
  game.GetLastError();
  game.PlayEffect(stale, 0, 0);
  EXPECT_EQ(game.GetLastError(), KM_INVALID_EFFECT_HANDLE);
  EXPECT_FALSE(game.ServiceGetStatus().effectPlaying);
  game.PlayEffect(dive, 0, 0);
  EXPECT_EQ(game.GetLastError(), KM_SUCCESS) << "the fresh handle plays";
}

TEST(MotionBus, ShutdownEndsTheServerAfterSettlingAndClosingTheDriver) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  {
    MotionClient game;
    game.Attach("jet", 0, 0);
    game.SetPosition(0, 0, 0.01f, 0, 0, 0);
  }
  const int pid = int(readDword(kRootKey, "MotionProcID", 0));
  ASSERT_NE(pid, 0);
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_NE(shutdown, nullptr);
  shutdown->set();
  EXPECT_TRUE(eventually([&] { return !platform::processAlive(pid); }, 10000));
  EXPECT_EQ(readDword(kRootKey, "MotionProcID", 1), 0u);
  auto calls = w.calls();
  size_t settle = calls.size(), close = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].what == "settle" && settle == calls.size()) settle = i;
    if (calls[i].what == "close") close = i;
  }
  ASSERT_LT(settle, calls.size()) << "the platform was settled";
  ASSERT_LT(close, calls.size()) << "the driver was closed";
  EXPECT_LT(settle, close);
  shutdown->reset();
}

TEST(MotionBus, SigtermEndsTheServerAfterSettlingTheAttachedPlatform) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  {
    MotionClient game;
    game.Attach("jet", 0, 0);
  }
  const int pid = int(readDword(kRootKey, "MotionProcID", 0));
  ASSERT_NE(pid, 0);
  ASSERT_TRUE(platform::requestClose(pid));
  EXPECT_TRUE(eventually([&] { return !platform::processAlive(pid); }, 10000));
  std::vector<std::string> seen;
  for (auto& c : w.calls())
    if (c.what != "update") seen.push_back(c.what);  // Settle's washout and effect stops send too
  EXPECT_EQ(seen, (std::vector<std::string>{"init", "settle", "close"}));
  EXPECT_EQ(readDword(kRootKey, "MotionProcID", 1), 0u);
}

// A server that is ending keeps its name until its platform is settled and its driver
// closed: a client that calls meanwhile must not get a second server driving the same
// platform, whose MotionProcID the ending one would then overwrite with 0.
TEST(MotionBus, AServerThatIsEndingKeepsItsNameUntilItsDriverIsClosed) {
  MotionBusWorld w([](testkit::TestWorld&) {
    // The null driver's close waits until its loop has brought the platform down.
    writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/mdi_none.so");
  });
  ASSERT_TRUE(w.busOk());
  {
    MotionClient game;
    game.Attach("jet", 0, 0);
    game.SetPosition(0, 0, 0.03f, 0.1f, 0, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the platform rises
  const int first = int(readDword(kRootKey, "MotionProcID", 0));
  ASSERT_NE(first, 0);
  ASSERT_TRUE(platform::requestClose(first));
  // A tool keeps asking while the first server ends.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (platform::processAlive(first) && std::chrono::steady_clock::now() < deadline) {
    try {
      MotionClient tool;
      tool.ServiceGetStatus();
    } catch (const CallError&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(platform::processAlive(first));
  MotionClient tool;
  EXPECT_FALSE(tool.ServiceGetStatus().attached);
  const int second = int(readDword(kRootKey, "MotionProcID", 0));
  EXPECT_NE(second, 0) << "the running server's id was overwritten by the one that ended";
  EXPECT_NE(second, first);
  if (second != 0) {
    EXPECT_TRUE(platform::processAlive(second));
  }
}

// After a game the console opens the driver while the server still settles the platform
// (its close is held here at the recording driver's gate): Detach answers before the
// close, the console's open waits ("waiting for the platform") and succeeds once the
// server has closed; the driver never sees two processes with it open.
TEST(MotionBus, DetachAnswersAtOnceAndTheConsoleDrivesThePlatformOnlyAfterTheServerClosedIt) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  const std::string gate = testing::kDriverCallsFile + ".close-gate";
  MotionClient game;
  game.Attach("jet", 0, 0);
  ASSERT_TRUE(game.ServiceGetStatus().driverOpen);
  testkit::writeFile(gate, "");
  game.Detach();  // answers while the server's close waits at the gate

  MotionDriverBinding console;  // as the console binds it: no wait for the platform
  ASSERT_TRUE(console.bindLibrary(testkit::buildLibDir() + "/motion_recorder.so", w.world().root()));
  EXPECT_EQ(console.initMotion(10), KM_ERROR_DEVICE_OPEN);
  EXPECT_TRUE(console.waitingForPlatform()) << "the server still drives the platform";
  EXPECT_EQ(console.initMotion(10), KM_ERROR_DEVICE_OPEN);

  std::filesystem::remove(gate);
  ASSERT_TRUE(eventually([&] { return console.initMotion(10) == 0; }));
  EXPECT_FALSE(console.waitingForPlatform());
  EXPECT_TRUE(console.holdsPlatform());
  EXPECT_EQ(console.closeMotion(), 0);
  EXPECT_FALSE(console.holdsPlatform());

  std::vector<std::string> seen;
  for (auto& c : w.calls())
    if (c.what != "update" && c.what != "settle") seen.push_back(c.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"init", "close", "init", "close"})) << "no overlap, server then console";

  // And back: the next game's Attach waits for the console to release the platform.
  ASSERT_EQ(console.initMotion(10), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    console.closeMotion();
  });
  game.Attach("jet", 0, 0);
  release.join();
  EXPECT_TRUE(game.ServiceGetStatus().driverOpen);
  for (auto& c : w.calls()) EXPECT_NE(c.what, "overlap");
}

TEST(MotionBus, RegistrationTokensSayWhereTheActivationFileLivesAndEndWithStatusZero) {
  testkit::TestWorld world;
  for (const char* token : {"-RegServer", "/unregserver"}) {
    testkit::ProgramRun r = testkit::runProgram(KRV_MOTION_SERVER, {token}, world.dir());
    EXPECT_EQ(r.status, 0) << token;
    EXPECT_NE(r.out.find("com.korvane.Motion.service"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace krv::motion
