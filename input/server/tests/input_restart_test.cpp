// A watchdog reset on a cabinet with the server's real effects: the PC restart goes
// through the one restart rule, runs once although both the server and the start-up
// procedure ask, and the credits come back once at the next server start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/restart.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "input/drivers/testdriver/test_driver.h"
#include "input/server/input_object.h"
#include "input/server/system_effects.h"
#include "input/server/tests/fakes.h"

namespace krv::input {
namespace {

const std::string kBoardStateFile =
    testkit::setTestEnvironment(testdriver::kStateFileEnv, testkit::testWorldPath("input.state"));

struct Unanswered final : WatchdogAcknowledge {
  bool warnAndWait(uint32_t) override { return false; }
};

void writeBoard(const std::string& file) {
  InputState s{};
  s.valid = 1;
  s.emo = 1;
  s.numOpSwitches = 4;
  s.numCoinMechs = 2;
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(&s, sizeof s, 1, f);
    std::fclose(f);
  }
}

TEST(CabinetRestart, AWatchdogResetRestartsOnceAndTheNextServerStartHasThePaidCredits) {
  struct Case {
    const char* what;
    int exitCode;          // of the restart command
    int32_t afterRestart;  // credits after the next server start
  } cases[] = {{"the restart happens", 0, 2}, {"the restart command fails", 1, 0}};
  for (const Case& c : cases) {
    testkit::TestWorld world;
    writeBoard(world.path("input.state"));
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
    writeDword(kRootKey, "HardwareVersion", 7);
    writeDword(kRootKey, "ShellState", 0);
    const std::string record = world.path("restarts");
    writeText(kRootKey, "RebootCommand",
              "/bin/sh -c \"echo restart >> " + record + "; exit " + std::to_string(c.exitCode) + "\"");
    platform::ManualClock clock{1'700'000'000u, 0};
    testing::FakeMixer mixer;
    testing::FakeSounds sounds;
    Unanswered answer;
    InputObject::Options o;
    o.startPollTimer = false;
    o.watchdogAcknowledge = &answer;
    {
      SystemEffects real(std::chrono::milliseconds(0));  // the server's own restart follows at once
      InputObject server(clock, real, mixer, sounds, o);
      server.Attach("jet", 0, 0, 777);
      server.SimulateCoin();
      server.SimulateCoin();
      server.EnableWatchdog();
      clock.advanceMs(6000);  // expiry: ResetCoins, ShellState 0x2, the server's restart
      // The start-up procedure asks as well once the game has ended.
      restartIfPending("start-up procedure");
      EXPECT_EQ(server.GetNumCoins(), 2) << c.what << ": the running server keeps the credits";
    }  // the server ends as the PC goes down; its restart thread has finished
    EXPECT_EQ(testkit::readFile(record), "restart\n") << c.what << ": the restart command runs exactly once";
    testing::FakeEffects effects;
    InputObject next(clock, effects, mixer, sounds, o);
    EXPECT_EQ(next.GetNumCoins(), c.afterRestart) << c.what << ": never twice";
  }
}

}  // namespace
}  // namespace krv::input
