// The watchdog through the real KrvInput, started by activation on a private bus. The
// game is a child process of the test, published as the shell's ProcessId; the test
// makes the game's calls on its behalf.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace krv::input
