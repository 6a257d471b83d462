// The start-up procedure attaches the motion object for the game it starts and detaches
// it when the game ends: the real KrvMotion on a private bus with the recording driver,
// a stand-in game that marks its run in the driver's call record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cabinet/motion_attachment.h"
#include "cabinet/startup.h"
#include "common/settings.h"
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

TEST(GameMotion, AMotionServerStartedAgainDuringTheGameIsAttachedAgain) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  const std::string stop = w.world().path("game.stop");
  writeText(kAppsKey, nullptr, "jet");
  writeText("Software\\Korvane\\Apps\\jet", "launchGame",
            "/bin/sh -c \"while [ ! -e " + stop + " ]; do sleep 0.02; done\"");
  StartupOptions o;
  o.consoleCommand = "/bin/true";
  o.maxConsoleRuns = 1;
  o.retryDelayMs = 0;
  std::thread procedure([&] { StartupProcedure(o).run(); });
  motion::MotionClient client;
  auto attachedFor = [&](const std::string& app) {
    try {
      if (client.ServerOwner().empty()) return false;  // never started by the test's own calls
      motion::MotionStatus s = client.ServiceGetStatus();
      return s.attached && s.appName == app;
    } catch (const motion::CallError&) {
      return false;  // the server is ending
    }
  };
  EXPECT_TRUE(motion::testing::eventually([&] { return attachedFor("jet"); }));
  const std::string first = client.ServerOwner();
  // The servers end (as KrvKill ends them for new drivers) while the game runs.
  ASSERT_EQ(std::system(KRV_KILL_PROGRAM), 0);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(motion::testing::eventually([&] { return attachedFor("jet") && client.ServerOwner() != first; }))
      << "the new motion server is attached for the running game";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::printf("motion attached again %lld ms after the servers ended\n", static_cast<long long>(ms.count()));
  std::ofstream(stop) << "";
  procedure.join();
  EXPECT_FALSE(client.ServiceGetStatus().attached) << "detached when the game ended";
}

TEST(GameMotion, WithoutAMotionServerTheGameStartsAllTheSame) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  platform::DebugCapture log;
  {
    GameMotionAttachment attachment("jet");
    EXPECT_FALSE(attachment.attached());
  }
  EXPECT_TRUE(log.contains("motion not attached for \"jet\""));
}

// KrvKill while a game keeps calling: the old server ends, one fresh server takes over
// and stays. A server started while the request still stood (the old server ending, and
// KrvKill waiting for it) took the request as its own and ended at once, and the game's
// next call started another: a storm of short-lived servers until KrvKill returned.
TEST(KrvKill, AGameThatKeepsCallingGetsOneFreshServerNotAStormOfThem) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  motion::MotionClient first;
  first.Init();
  const uint32_t old = readDword(kRootKey, "MotionProcID", 0);
  ASSERT_NE(old, 0u);

  std::atomic<bool> stop{false};
  std::set<uint32_t> servers;
  int calls = 0;
  std::thread game([&] {
    while (!stop) {
      try {
        motion::MotionClient c;  // a fresh connection per call, as a game that reconnects
        c.GetLastError();
      } catch (const motion::CallError&) {
      }
      ++calls;
      if (uint32_t pid = readDword(kRootKey, "MotionProcID", 0)) servers.insert(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string error;
  auto kill = platform::ChildProcess::start({KRV_KILL_PROGRAM}, &error);
  EXPECT_TRUE(kill) << error;
  if (kill) {
    EXPECT_EQ(kill->wait(30000), 0);
  }
  // A little longer: the game's calls now go to the server that followed the old one.
  for (int i = 0; i < 25; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  game.join();

  EXPECT_GT(calls, 20);
  servers.erase(old);
  EXPECT_EQ(servers.size(), 1u) << "servers started while the game called through KrvKill";
  const uint32_t fresh = readDword(kRootKey, "MotionProcID", 0);
  EXPECT_TRUE(servers.count(fresh)) << "the fresh server still serves";
  EXPECT_TRUE(platform::processAlive(int(fresh)));
}

}  // namespace
}  // namespace krv::cabinet
