// The start-up procedure attaches the motion object for the game it starts and detaches
// it when the game ends: the real KrvMotion on a private bus with the recording driver,
// a stand-in game that marks its run in the driver's call record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cabinet/motion_attachment.h"
#include "cabinet/startup.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "motion/client/motion_client.h"
#include "motion/server/tests/bus_world.h"
#include "platform/debug_out.h"
#include "platform/process.h"

namespace krv::cabinet {
namespace {

using motion::testing::MotionBusWorld;

std::vector<std::string> sequence(const MotionBusWorld& w) {
  std::vector<std::string> out;
  for (auto& c : w.calls())
    if (c.what != "update" && c.what != "settle") out.push_back(c.what);
  return out;
}

TEST(GameMotion, TheProcedureAttachesForTheGameItStartsAndDetachesWhenItEnds) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  const std::string record = w.world().path("driver.calls");
  writeText(kAppsKey, nullptr, "jet");
  writeText("Software\\Korvane\\Apps\\jet", "launchGame", "/bin/sh -c \"echo game >> " + record + "\"");
  StartupOptions o;
  o.consoleCommand = "/bin/true";  // exit code 0: start the selection
  o.maxConsoleRuns = 1;
  o.retryDelayMs = 0;
  StartupProcedure(o).run();

  EXPECT_EQ(sequence(w), (std::vector<std::string>{"init", "game", "close"}));
  motion::MotionClient client;
  motion::MotionStatus s = client.ServiceGetStatus();
  EXPECT_FALSE(s.attached);
  EXPECT_EQ(s.appName, "jet") << "attached with the selection's name";
}

TEST(GameMotion, WithoutAMotionServerTheGameStartsAllTheSame) {
  testkit::TestWorld world;
  // Restored afterwards: the tests after this one find their private bus through it.
  const char* busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = busAddress ? busAddress : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + world.path("no-bus")).c_str(), 1);
  platform::DebugCapture log;
  {
    GameMotionAttachment attachment("jet");
    EXPECT_FALSE(attachment.attached());
  }
  if (busAddress)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(log.contains("motion not attached for \"jet\""));
}

// KrvKill, as the console queues it after a driver change: the servers end, and the next
// caller (the console run that follows at once) gets a new server that stays, not one
// that finds the shutdown request still standing and ends too.
TEST(KrvKill, TheServerStartedAfterItRunsOn) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  motion::MotionClient before;
  before.Attach("jet", 0, 0);
  const int first = int(readDword(kRootKey, "MotionProcID", 0));
  ASSERT_NE(first, 0);
  testkit::ProgramRun kill = testkit::runProgram(KRV_KILL_PROGRAM, {}, w.world().dir());
  EXPECT_EQ(kill.status, 0) << kill.err;
  EXPECT_FALSE(platform::processAlive(first) && readDword(kRootKey, "MotionProcID", 0) == uint32_t(first))
      << "KrvKill returned before the server it stopped had ended";
  int32_t answered = 0;
  for (int i = 0; i < 3; ++i) {  // the next console run, and a game after it
    try {
      motion::MotionClient after;
      after.ServiceGetStatus();
      ++answered;
    } catch (const motion::CallError& e) {
      ADD_FAILURE() << "call " << i << " after KrvKill: " << e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_EQ(answered, 3);
  const int second = int(readDword(kRootKey, "MotionProcID", 0));
  EXPECT_NE(second, 0) << "no server runs";
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace krv::cabinet
