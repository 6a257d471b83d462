// A cabinet world for tests through the bus: settings with the scripted test driver, its
// state file, a private bus whose activation starts the freshly built KrvInput.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/settings.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_driver.h"

namespace krv::input::testing {

inline InputState defaultBoard() {
  InputState s{};
  s.valid = 1;
  s.numAxes = 3;
  for (int i = 0; i < 3; ++i) {
    s.axis[i] = 127;
    s.axisMax[i] = 255;
  }
  s.pov = -1;
  s.numButtons = 5;
  s.numMotionSwitches = 4;
  s.emo = 1;
  s.numOpSwitches = 4;
  s.numCoinMechs = 2;
  return s;
}

// The test driver's state file, in the world's folder. Its variable is set before main
// (the environment never changes once threads run); the bus and the server inherit it.
inline const std::string kBoardStateFile =
    testkit::setTestEnvironment(testdriver::kStateFileEnv, testkit::testWorldPath("input.state"));

class BusWorld {
 public:
  BusWorld() {
    stateFile_ = world_.path("input.state");
    board = defaultBoard();
    writeBoard();
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
    bus_ = std::make_unique<testkit::PrivateBus>();
  }
  ~BusWorld() { bus_.reset(); }

  bool busOk() const { return bus_ && bus_->ok(); }
  testkit::TestWorld& world() { return world_; }
  // Stops the bus and the server: nothing answers at the bus address from now on.
  void stopBus() { bus_.reset(); }

  // The file is replaced in one step so the driver never reads half a record.
  void writeBoard() {
    std::string tmp = stateFile_ + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fwrite(&board, sizeof board, 1, f);
    std::fclose(f);
    std::rename(tmp.c_str(), stateFile_.c_str());
  }
  void setBoard(const std::function<void(InputState&)>& change) {
    change(board);
    writeBoard();
  }

  void addGame(const std::string& key) {
    std::string k = "Software\\Korvane\\Apps\\" + key;
    writeText(k.c_str(), "launchGame", "C:\\Games\\" + key + "\\game.exe");
  }

  InputState board{};

 private:
  testkit::TestWorld world_;
  std::string stateFile_;
  std::unique_ptr<testkit::PrivateBus> bus_;
};

// Waits for a condition another process brings about (bounded; the server polls at 100 ms).
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace krv::input::testing
