// The panel protocol end to end: the real KrvInput, started by activation on a private
// bus, loads in_virtual; the test presses on this cabinet's panel block as the panel
// window would and reads the cabinet back the way the panel does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/settings.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"
#include "input/client/input_client.h"
#include "input/drivers/virtual/panel_block.h"
#include "motion/client/motion_client.h"
#include "platform/shared_memory.h"
#include "tools/krvpanel/cabinet_status.h"
#include "tools/krvpanel/panel_input.h"

namespace krv::panel {
namespace {

using namespace input::virtualpanel;

bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class PanelCabinet : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(kRootKey, "InputLib", KRV_IN_VIRTUAL);
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
    writeDword(kRootKey, "CoinsPerPlay", 1);
    std::filesystem::create_symlink(testkit::buildLibDir() + "/mdi_none.so", world_.root() + "/lib/mdi_none.so");
    bus_ = std::make_unique<testkit::PrivateBus>();
    ASSERT_TRUE(bus_->ok());
    std::string error;
    panel_ = PanelMapping::open(&error);
    ASSERT_TRUE(panel_) << error;
    input_ = std::make_unique<PanelInput>(panel_->block());
  }
  void TearDown() override {
    source_.reset();
    bus_.reset();
    panel_.reset();
    platform::SharedMemory::remove(panelBlockName());
  }
  CabinetStatus read() {
    if (!source_) source_ = std::make_unique<BusStatusSource>();
    return source_->read();
  }

  testkit::TestWorld world_;
  std::unique_ptr<testkit::PrivateBus> bus_;
  std::unique_ptr<PanelMapping> panel_;
  std::unique_ptr<PanelInput> input_;
  std::unique_ptr<BusStatusSource> source_;
};

TEST_F(PanelCabinet, ThePanelWatchesWithoutStartingTheServers) {
  const CabinetStatus s = read();
  EXPECT_FALSE(s.input.running);
  EXPECT_FALSE(s.motion.running);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(load(panel_->block().driverOpen), 0u) << "reading the cabinet started the input server";
}

TEST_F(PanelCabinet, CoinsOnThePanelBecomeCreditsAndTheBoardIsSeenOpen) {
  input::InputClient game;  // the first call starts the server, as the console's would
  EXPECT_EQ(game.GetNumCoins(), 0);
  ASSERT_TRUE(eventually([&] { return load(panel_->block().driverOpen) == 1u; }));
  const PanelControl& coin1 = *findControl("COIN1");
  input_->press(coin1);
  input_->press(coin1);
  input_->press(*findControl("COIN2"));
  ASSERT_TRUE(eventually([&] { return read().input.credits == 3; })) << "credits: " << read().input.credits;
  const CabinetStatus s = read();
  EXPECT_TRUE(s.input.running);
  EXPECT_EQ(s.input.price, 1);
  EXPECT_FALSE(s.input.consoleOpen);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "numCoin1", 0), 2u);
  EXPECT_GT(load(panel_->block().polls), 0u);
}

TEST_F(PanelCabinet, TestOnThePanelAsksForTheConsoleAndSwitchesReachTheButtonWord) {
  input::InputClient console;
  console.GetNumCoins();
  ASSERT_TRUE(eventually([&] { return load(panel_->block().driverOpen) == 1u; }));
  // The server's edge memory starts as held: a press counts once it has seen the switch up.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  input_->press(*findControl("TEST"));
  ASSERT_TRUE(eventually([&] { return readDword(kRootKey, "RunOpCons", 0) & 1u; }));
  EXPECT_TRUE(read().input.buttons & (1u << 20));
  input_->release(*findControl("TEST"));
  input_->press(*findControl("EMO"));
  input_->press(*findControl("B3"));
  ASSERT_TRUE(eventually([&] {
    const uint32_t b = read().input.buttons;
    return !(b & (1u << 16)) && (b & (1u << 2)) && !(b & (1u << 20));
  }));
  // The console takes the cabinet: raw mode reads as the console being open.
  console.ServiceSetJoyCalibrationMode(0);
  EXPECT_TRUE(read().input.consoleOpen);
  console.ServiceSetJoyCalibrationMode(1);
  EXPECT_FALSE(read().input.consoleOpen);
}

TEST_F(PanelCabinet, AGamesOutputWordLightsThePanelsLamps) {
  input::InputClient game;
  game.SetOutput(0x0005);
  ASSERT_TRUE(eventually([&] { return load(panel_->block().output) == 0x0005u; }));
  game.StartPlay();
  EXPECT_EQ(read().input.gameState, gameStateFromName("SELECT"));
}

TEST_F(PanelCabinet, ThePlatformsPoseAndActuatorsComeFromTheMotionServer) {
  motion::MotionClient cabinet;
  cabinet.Attach("DEMO", 0, 0);  // as krvcabinet does for the game it starts
  cabinet.SetPosition(0.01f, 0, 0, 0, 0.05f, 0);
  ASSERT_TRUE(eventually([&] {
    const MotionStatus m = read().motion;
    return m.running && m.actuatorCount == 6 && std::abs(m.pose[0] - 0.01) < 1e-4 && std::abs(m.pose[4] - 0.05) < 1e-4;
  })) << "pose x " << read().motion.pose[0] << ", actuators " << read().motion.actuatorCount;
  // The actuators are on their way from rest (all lowest) towards the pose.
  ASSERT_TRUE(eventually([&] {
    const MotionStatus m = read().motion;
    for (int i = 0; i < 6; ++i)
      if (m.actuators[i] > -0.9) return true;
    return false;
  }));
  cabinet.Detach();
}

TEST_F(PanelCabinet, WatchingLeavesEveryLastErrorToTheGame) {
  input::InputClient game;
  motion::MotionClient gameMotion;
  game.DeductPlay();  // no credits: refused, code 101 waits for the game
  gameMotion.Init();  // leaves -1 for the game
  ASSERT_TRUE(eventually([&] {
    const CabinetStatus s = read();
    return s.input.running && s.motion.running;
  }));
  read();
  EXPECT_EQ(game.GetLastError(), 101);
  EXPECT_EQ(gameMotion.GetLastError(), -1);
}

// The input server stops (SIGSTOP) under the panel: a reading gives up on it after the
// client libraries' call bound (2 s) and shows it as not answering, and the poller (the
// panel's exit waits for it) ends at once, its reading under way ended. Before, a
// reading's first call to the server waited up to 10 s for a server start, and the
// panel's exit with it.
TEST_F(PanelCabinet, AStoppedInputServerHoldsAReadingForTheCallBoundAndTheExitNotAtAll) {
  using Clock = std::chrono::steady_clock;
  input::InputClient game;
  EXPECT_EQ(game.GetNumCoins(), 0);
  const int pid = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
  ASSERT_TRUE(eventually([&] { return read().input.running; }));
  ASSERT_EQ(testkit::signalOwnProcess(pid, SIGSTOP), 0) << "the server of this test's own bus";

  BusStatusSource source;  // a fresh panel: its first call to the stopped server
  auto start = Clock::now();
  const CabinetStatus s = source.read();
  const auto reading = Clock::now() - start;
  EXPECT_FALSE(s.input.running);
  EXPECT_LT(reading, std::chrono::milliseconds(4000)) << "the call bound is 2 s";

  auto poller = std::make_unique<StatusPoller>(source, 100);
  // Into a reading, which waits for the stopped server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start = Clock::now();
  poller.reset();
  const auto exit = Clock::now() - start;
  testkit::signalOwnProcess(pid, SIGCONT);
  EXPECT_LT(exit, std::chrono::milliseconds(500)) << "the exit waited for the reading under way";
  std::printf("a reading took %lld ms, the poller ended %lld ms after it was asked to\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(reading).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(exit).count()));
  // A reading under way when it went on may still give up after its bound.
  EXPECT_TRUE(eventually([&] { return read().input.running; }, 15000)) << "watched again once it goes on";
}

}  // namespace
}  // namespace krv::panel
