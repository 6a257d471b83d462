// The watchdog through the real KrvInput, started by activation on a private bus. The
// game is a child process of the test, published as the shell's ProcessId; the test
// makes the game's calls on its behalf.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

#include "common/settings.h"
#include "common/system_names.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/events.h"
#include "platform/process.h"

namespace krv::input {
namespace {

using testing::BusWorld;

constexpr const char* kGameLog = "Software\\Korvane\\Log\\jet";

std::unique_ptr<platform::ChildProcess> startGame() {
  std::string error;
  auto game = platform::ChildProcess::start({"sleep", "60"}, &error);
  if (game) writeDword("Software\\Korvane\\Apps", "ProcessId", static_cast<uint32_t>(game->pid()));
  return game;
}

TEST(WatchdogThroughTheServer, AGameThatStopsPulsingIsClosedAndItsResetsGrow) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  auto game = startGame();
  ASSERT_NE(game, nullptr);

  InputClient client;
  client.Attach("jet", 0, 0);
  client.SimulateCoin();
  ASSERT_EQ(client.GetNumCoins(), 1);
  client.SetWatchdogTimerTimeout(100);
  for (int i = 0; i < 5; ++i) {  // pulsing keeps it alive
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.PulseWatchdog();
  }
  EXPECT_FALSE(game->wait(0).has_value());
  // Pulses stop: the expiry warns, waits 500 ms for an answer, then closes the game.
  std::optional<int> code = game->wait(10000);
  ASSERT_TRUE(code.has_value()) << "the game was not closed";
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_EQ(readDword(kGameLog, "Resets", 0), 1u);
  EXPECT_EQ(readDword(kRootKey, "ResetCoins", 99), 1u);
  EXPECT_NE(readDword(kRootKey, "ResetTime", 0), 0u);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0x2u);
  EXPECT_EQ(client.ServiceGetAttach(), "");  // detached
}

TEST(WatchdogThroughTheServer, AGameThatAnswersTheWarningKeepsRunning) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  auto game = startGame();
  ASSERT_NE(game, nullptr);
  auto reset = platform::NamedEvent::open(KRV_WATCHDOG_RESET, platform::EventReset::Auto);
  auto processed = platform::NamedEvent::open(KRV_WATCHDOG_PROCESSED, platform::EventReset::Auto);
  ASSERT_TRUE(reset && processed);

  InputClient client;
  client.Attach("jet", 0, 0);
  std::thread answer([&] {
    if (reset->wait(10000)) processed->set();
  });
  while (reset->waiterCount() == 0) std::this_thread::yield();
  client.SetWatchdogTimerTimeout(100);
  answer.join();
  ASSERT_TRUE(testing::eventually([] { return readDword(kGameLog, "Resets", 0) == 1u; }));
  EXPECT_FALSE(game->wait(300).has_value()) << "the game must keep running";
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0u);
  EXPECT_EQ(client.ServiceGetAttach(), "jet");
  platform::terminateProcess(game->pid());
  game->wait(5000);
}

// A game armed its watchdog and was killed (SIGKILL, a crash); the start-up procedure
// then opens the console, which puts raw mode. The dead game's watchdog must not expire
// under the operator: no reset counted, no reset requested, raw mode kept.
TEST(WatchdogThroughTheServer, AKilledGamesWatchdogDoesNotExpireOnceTheConsoleHasTheCabinet) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  const std::string marker = w.world().path("armed");
  std::string error;
  // 1000 ms: the first period end only clears the pulsed flag, so the earliest expiry is
  // 2000 ms after arming, well after the console below has set raw mode.
  auto game = platform::ChildProcess::start({KRV_GAME_STUB, "jet", marker, "1000"}, &error);
  ASSERT_NE(game, nullptr) << error;
  ASSERT_TRUE(testing::eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
  ASSERT_TRUE(platform::terminateProcess(game->pid()));
  ASSERT_EQ(game->wait(5000), 128 + SIGKILL);

  InputClient console;
  console.ServiceSetJoyCalibrationMode(0);
  // Unfixed, the expiry counts the reset about 2.5 s after arming.
  EXPECT_FALSE(testing::eventually([] { return readDword(kGameLog, "Resets", 0) != 0; }, 4000))
      << "the dead game's watchdog expired under the console";
  EXPECT_EQ(readSetting(kRootKey, "ShellState", nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readSetting(kRootKey, "ResetTime", nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(console.ServiceGetJoyCalibrationMode(), 0) << "the console keeps the cabinet";
}

}  // namespace
}  // namespace krv::input
