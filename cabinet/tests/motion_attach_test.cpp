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

  // Detach answers at once; the server settles and closes the driver after it.
  const std::vector<std::string> expected = {"init", "game", "close"};
  motion::testing::eventually([&] { return sequence(w) == expected; });
  EXPECT_EQ(sequence(w), expected);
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

// Whether the motion object of the bus now at the address is attached for `app`; never
// starts the server. A fresh connection each time: the bus may have been restarted.
bool motionAttachedFor(const std::string& app) {
  try {
    motion::MotionClient client;
    if (client.ServerOwner().empty()) return false;
    motion::MotionStatus s = client.ServiceGetStatus();
    return s.attached && s.appName == app;
  } catch (const motion::CallError&) {
    return false;  // no bus yet, or the server is ending
  }
}

// The bus daemon is restarted under the running procedure while a game runs (its
// servers end with it). The procedure's connection to the old daemon is dead: it opens
// a fresh one, attaches the new bus's motion server for the running game, detaches it
// when the game ends, and the next game is attached too. Before, it kept calling on the
// dead connection: the rest of the game ran without motion and the detach failed with
// "Transport endpoint is not connected".
TEST(GameMotion, AfterTheBusIsRestartedTheRunningAndTheNextGameAreAttached) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  platform::DebugCapture log;
  const std::string stop = w.world().path("game.stop"), runs = w.world().path("game.runs");
  writeText(kAppsKey, nullptr, "jet");
  writeText("Software\\Korvane\\Apps\\jet", "launchGame",
            "/bin/sh -c \"echo run >> " + runs + "; while [ ! -e " + stop + " ]; do sleep 0.02; done; rm -f " + stop +
                "\"");
  auto gameRuns = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  StartupOptions o;
  o.consoleCommand = "/bin/true";
  o.maxConsoleRuns = 2;
  o.retryDelayMs = 0;
  std::thread procedure([&] { StartupProcedure(o).run(); });

  EXPECT_TRUE(motion::testing::eventually([&] { return gameRuns() == 1 && motionAttachedFor("jet"); }));
  w.stopBus();
  w.startBus();
  ASSERT_TRUE(w.busOk());
  EXPECT_TRUE(motion::testing::eventually([&] { return motionAttachedFor("jet"); }))
      << "the running game's motion on the new bus";
  std::ofstream(stop) << "";
  EXPECT_TRUE(motion::testing::eventually([&] { return gameRuns() == 2; })) << "the next game started";
  EXPECT_TRUE(motion::testing::eventually([&] { return motionAttachedFor("jet"); })) << "the next game's motion";
  std::ofstream(stop) << "";
  procedure.join();
  EXPECT_FALSE(motionAttachedFor("jet")) << "detached when the last game ended";
  EXPECT_FALSE(log.contains("motion not detached"));
}

// A game started while the bus is away (restarting) is attached once the bus answers.
TEST(GameMotion, AGameStartedWhileTheBusIsAwayIsAttachedOnceItAnswers) {
  MotionBusWorld w;
  w.stopBus();
  GameMotionAttachment attachment("jet");
  EXPECT_FALSE(attachment.attached());
  w.startBus();
  ASSERT_TRUE(w.busOk());
  EXPECT_TRUE(motion::testing::eventually([&] {
    attachment.follow();
    return attachment.attached();
  }));
  EXPECT_TRUE(motionAttachedFor("jet"));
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
