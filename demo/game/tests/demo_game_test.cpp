// The demo game on a development cabinet: the real servers, coins and the trigger
// through the input test driver, the platform through the recording motion driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "demo/game/tests/cabinet_world.h"
#include "input/client/input_client.h"
#include "motion/client/motion_client.h"

namespace krv::demo {
namespace {

using testing::CabinetWorld;
using testing::eventually;

constexpr const char* kGame = "demo";

// The system messages reach the game while it attracts: a coin is named as it falls
// (wParam the mechanism, lParam the pulses), and a volume step re-reads the volume.
TEST(DemoGame, ShowsEachCoinAndEachVolumeStepFromTheSystemMessages) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  writeDword(kRootKey, "CoinsPerPlay", 5);
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--headless", "--attract-seconds", "60"});
  ASSERT_NE(game, nullptr);
  ASSERT_TRUE(eventually([&] { return w.said("ATTRACT credits 0 of 5: insert coin"); })) << testkit::readFile(w.output());
  w.setBoard([](input::InputState& s) { s.coinCount[1] = 1; });
  ASSERT_TRUE(eventually([&] { return w.said("COIN mechanism 2 (+1)"); })) << testkit::readFile(w.output());
  w.setBoard([](input::InputState& s) { s.opSwitch[1] = 1; });  // SERVICE
  ASSERT_TRUE(eventually([&] { return w.said("COIN service credit"); })) << testkit::readFile(w.output());
  w.setBoard([](input::InputState& s) {
    s.opSwitch[1] = 0;
    s.opSwitch[2] = 1;  // VOLUME UP: one step of 0.01 on the attract level 0.5
  });
  ASSERT_TRUE(eventually([&] { return w.said("VOLUME 51%"); })) << testkit::readFile(w.output());
  w.setBoard([](input::InputState& s) { s.opSwitch[2] = 0; });
  ASSERT_FALSE(game->wait(0).has_value());  // still ours to signal
  kill(game->pid(), SIGTERM);                 // the close request
  auto status = game->wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 4) << "closed on request";
}

TEST(DemoGame, PlaysALapFromCoinToGameOverOnTheRealServers) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  writeDword(kRootKey, "CoinsPerPlay", 2);
  motion::MotionClient launcher;  // the start-up procedure attaches the motion server for the game
  launcher.Attach(kGame, 0, 0);

  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--headless", "--lap-seconds", "3", "--attract-seconds", "60"});
  ASSERT_NE(game, nullptr);
  ASSERT_TRUE(eventually([&] { return w.said("ATTRACT credits 0 of 2: insert coin"); })) << testkit::readFile(w.output());
  w.setBoard([](input::InputState& s) { s.coinCount[0] = 2; });
  ASSERT_TRUE(eventually([&] { return w.said("ATTRACT credits 2 of 2: press the trigger to start"); }))
      << testkit::readFile(w.output());
  EXPECT_FALSE(w.said("PLAY")) << "waits for the trigger";
  // Trigger, and the stick held fully right (raw 255 of 0..255) for the whole lap.
  w.setBoard([](input::InputState& s) {
    s.button[0] = 1;
    s.axis[0] = 255;
  });
  auto status = game->wait(30000);
  ASSERT_TRUE(status.has_value()) << "the game did not end:\n" << testkit::readFile(w.output());
  EXPECT_EQ(*status, 0) << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("PLAY started: credits 0"));
  EXPECT_TRUE(w.said("steer  100")) << "the joystick reached the game:\n" << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("BUMP"));
  EXPECT_TRUE(w.said("GAME OVER"));

  // The server's side: the play was paid and ended, the watchdog never expired.
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\demo", "Games", 0), 1u);
  EXPECT_EQ(readText("Software\\Korvane\\Log\\demo", "AuditSamples", ""), "1.000000") << "EndPlay stored the audit";
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0u) << "the watchdog expired";
  input::InputClient service;
  EXPECT_EQ(service.GetNumCoins(), 0);
  EXPECT_EQ(service.ServiceGetAttach(), "") << "the game detached";

  // The platform followed the lap (about 180 frames), lifted by the bump, then settled.
  auto updates = w.updates();
  EXPECT_GT(updates.size(), 100u);
  double highest = 0, mostPitch = 0;
  for (auto& u : updates) {
    highest = std::max(highest, u.pose[2]);
    mostPitch = std::max(mostPitch, std::abs(u.pose[4]));
  }
  EXPECT_GT(highest, 0.02) << "the bump lifts the platform by up to 1.5 inches";
  EXPECT_GT(mostPitch, 0.001) << "launch and braking tilt the platform";
  auto calls = w.driverCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "settle"), calls.end());
}

TEST(DemoGame, TheOperatorSwitchClosesItInAttract) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--headless"});
  ASSERT_NE(game, nullptr);
  ASSERT_TRUE(eventually([&] { return w.said("insert coin"); })) << testkit::readFile(w.output());
  input::InputClient console;
  console.SimulateOperatorSwitch();  // the server asks the attached game to close
  auto status = game->wait(10000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(w.output());
  EXPECT_EQ(*status, 4);
  EXPECT_TRUE(w.said("closed before the end"));
}

TEST(DemoGame, WithoutAPaidPlayItGivesUpAfterTheAttractTime) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--headless", "--attract-seconds", "0.5"});
  ASSERT_NE(game, nullptr);
  auto status = game->wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3) << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("ATTRACT no play within"));
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\demo", "Games", 0), 0u);
}

// The bus goes while the game waits in attract (and its servers with it): the game's
// calls fail from then on, and it ends as without a server instead of waiting for ever.
TEST(DemoGame, ABusLostInAttractEndsTheGameAsWithoutAServer) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--headless"});
  ASSERT_NE(game, nullptr);
  ASSERT_TRUE(eventually([&] { return w.said("insert coin"); })) << testkit::readFile(w.output());
  w.stopBus();
  auto status = game->wait(20000);
  ASSERT_TRUE(status.has_value()) << "the game waits for ever:\n" << testkit::readFile(w.output());
  EXPECT_EQ(*status, 1) << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("ATTRACT the input server was lost")) << testkit::readFile(w.output());
}

// Run under a private X server (demo_game_window_under_xvfb); skipped without a display.
TEST(DemoGame, ShowsItsStateInAWindowWhenADisplayIsPresent) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--attract-seconds", "1"});
  ASSERT_NE(game, nullptr);
  auto status = game->wait(20000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(w.output());
  EXPECT_EQ(*status, 3) << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("window open on the display")) << testkit::readFile(w.output());
}

// On a Wayland compositor the game's window shows its picture without a GL stack
// (SDL 2's own Wayland windows are GL ones: Mesa and LLVM, about 85 MiB).
TEST(DemoGame, ShowsItsWindowOnWaylandWithoutLoadingGl) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland || (display && *display)) GTEST_SKIP() << "no Wayland display of its own";
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", kGame, "--attract-seconds", "2"});
  ASSERT_NE(game, nullptr);
  // The game's own process (its shell execs it): read while the window is open.
  std::string maps;
  for (int i = 0; i < 200 && maps.empty(); ++i) {
    if (w.said("window open on the display")) maps = testkit::readFile("/proc/" + std::to_string(game->pid()) + "/maps");
    if (maps.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(maps.empty()) << testkit::readFile(w.output());
  for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
    EXPECT_EQ(maps.find(gl), std::string::npos) << gl << " is loaded";
  auto status = game->wait(20000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(w.output());
  EXPECT_EQ(*status, 3) << testkit::readFile(w.output());
}

TEST(DemoGame, WithoutAnInputServerItSaysSoAndEnds) {
  testkit::TestWorld w;
  testkit::ProgramRun run =
      testkit::runProgram("/usr/bin/env", {"KRV_BUS=session", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + w.path("none"),
                                           KRV_DEMO_GAME, "--headless"},
                          w.dir());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the input server cannot be reached (0x800706BA)"), std::string::npos) << run.err;
}

// The input server closes a game whose key is not set up under Apps while it attaches;
// the game says so instead of blaming an unreachable server.
TEST(DemoGame, AGameKeyThatIsNotSetUpIsNamedWhenTheServerClosesTheGame) {
  CabinetWorld w(kGame);
  ASSERT_TRUE(w.busOk());
  auto* game = w.startGame({KRV_DEMO_GAME, "--game", "nosuch", "--headless", "--attract-seconds", "5"});
  ASSERT_NE(game, nullptr);
  auto status = game->wait(10000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(w.output());
  EXPECT_EQ(*status, 4) << testkit::readFile(w.output());
  EXPECT_FALSE(w.said("cannot be reached")) << testkit::readFile(w.output());
  EXPECT_TRUE(w.said("the input server closed the game \"nosuch\"")) << testkit::readFile(w.output());
}

TEST(DemoGame, HelpShowsTheUsageAndSucceeds) {
  testkit::TestWorld w;
  for (const char* flag : {"--help", "-h"}) {
    testkit::ProgramRun run = testkit::runProgram(KRV_DEMO_GAME, {flag}, w.dir());
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_NE(run.out.find("usage: krvdemogame"), std::string::npos) << flag;
  }
}

TEST(DemoGame, ABadCommandLineShowsTheUsage) {
  testkit::TestWorld w;
  testkit::ProgramRun run = testkit::runProgram(KRV_DEMO_GAME, {"--lap-seconds", "fast"}, w.dir());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("usage: krvdemogame"), std::string::npos);
}

}  // namespace
}  // namespace krv::demo
