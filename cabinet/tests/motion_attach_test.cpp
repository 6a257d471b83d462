// The start-up procedure attaches the motion object for the game it starts and detaches
// it when the game ends: the real KrvMotion on a private bus with the recording driver,
// a stand-in game that marks its run in the driver's call record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cabinet/motion_attachment.h"
#include "cabinet/startup.h"
#include "common/settings.h"
#include "motion/client/motion_client.h"
#include "motion/server/tests/bus_world.h"
#include "platform/debug_out.h"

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
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  platform::DebugCapture log;
  {
    GameMotionAttachment attachment("jet");
    EXPECT_FALSE(attachment.attached());
  }
  EXPECT_TRUE(log.contains("motion not attached for \"jet\""));
}

}  // namespace
}  // namespace krv::cabinet
