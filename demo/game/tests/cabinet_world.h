// A development cabinet for one test: both real servers, started by activation on a
// private bus, with the scripted input test driver and the recording motion driver; the
// link stays on this machine (KrvNetInterface names an address no interface has). Games
// run as child processes with their output in a file.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_driver.h"
#include "input/server/tests/bus_world.h"
#include "motion/server/tests/recording_driver.h"
#include "platform/process.h"

namespace krv::demo::testing {

// One updateMotion the recording driver saw: x, y, z, roll, pitch, yaw.
struct DriverUpdate {
  double pose[6] = {};
};

// The recording driver's file, in the world's folder; like the input driver's state file
// (bus_world.h) its variable is set before main and inherited by the bus and the servers.
inline const std::string kDriverCallsFile =
    testkit::setTestEnvironment(kRecorderFileEnv, testkit::testWorldPath("driver.calls"));

class CabinetWorld {
 public:
  explicit CabinetWorld(const std::string& gameKey) {
    inputState_ = world_.path("input.state");
    record_ = world_.path("driver.calls");
    board = input::testing::defaultBoard();
    writeBoard();
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/motion_recorder.so");
    std::filesystem::copy_file(KRV_DEMO_TUNING, world_.root() + "/krvmo.in");
    writeText(kRootKey, "KrvNetInterface", "192.0.2.77");
    writeText(("Software\\Korvane\\Apps\\" + gameKey).c_str(), "launchGame", "C:\\Games\\" + gameKey + "\\game.exe");
    bus_ = std::make_unique<testkit::PrivateBus>();
  }
  ~CabinetWorld() {
    for (auto& g : games_)
      if (!g->wait(0)) {
        platform::terminateProcess(g->pid());
        g->wait(5000);
      }
    bus_.reset();
  }

  bool busOk() const { return bus_->ok(); }
  // Ends the bus (and with it the servers): the games' connections are gone for good.
  void stopBus() { bus_.reset(); }
  testkit::TestWorld& world() { return world_; }

  // The input board as the test driver reports it; replaced in one step.
  void setBoard(const std::function<void(input::InputState&)>& change) {
    change(board);
    writeBoard();
  }

  // Starts a game; its standard output and error go to the file output(). nullptr when
  // it cannot be started (the reason is on standard error).
  platform::ChildProcess* startGame(const std::vector<std::string>& argv) {
    std::string command = "exec";
    for (const std::string& a : argv) command += " '" + a + "'";
    command += " > '" + output() + "' 2>&1";
    std::string error;
    auto child = platform::ChildProcess::start({"/bin/sh", "-c", command}, &error);
    if (!child) {
      std::fprintf(stderr, "cannot start the game: %s\n", error.c_str());
      return nullptr;
    }
    games_.push_back(std::move(child));
    return games_.back().get();
  }
  std::string output() const { return world_.path("game.out"); }
  bool said(const std::string& text) const { return testkit::readFile(output()).find(text) != std::string::npos; }

  std::vector<std::string> driverCalls() const { return testkit::readLines(record_); }
  std::vector<DriverUpdate> updates() const {
    std::vector<DriverUpdate> out;
    for (const std::string& line : driverCalls()) {
      std::istringstream words(line);
      std::string what;
      uint32_t tick = 0;
      words >> what;
      if (what != "update") continue;
      DriverUpdate u;
      words >> tick;
      for (double& v : u.pose) words >> v;
      out.push_back(u);
    }
    return out;
  }

  input::InputState board{};

 private:
  void writeBoard() {
    std::string tmp = inputState_ + ".tmp";
    testkit::writeFile(tmp, std::string(reinterpret_cast<const char*>(&board), sizeof board));
    std::rename(tmp.c_str(), inputState_.c_str());
  }

  testkit::TestWorld world_;
  std::string inputState_, record_;
  std::unique_ptr<testkit::PrivateBus> bus_;
  std::vector<std::unique_ptr<platform::ChildProcess>> games_;
};

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace krv::demo::testing
