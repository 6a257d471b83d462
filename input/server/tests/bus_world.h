// A cabinet world for tests through the bus: settings with the scripted test driver, its
// board file, a private bus whose activation starts the freshly built KrvInput.
#pragma once

#include <functional>
#include <string>

#include "common/settings.h"
#include "common/testing/private_bus_world.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_board.h"

namespace krv::input::testing {

using testdriver::defaultBoard;
using testdriver::kBoardStateFile;
using testkit::eventually;

class BusWorld : public testkit::PrivateBusWorld {
 public:
  BusWorld() {
    board = defaultBoard();
    writeBoard();
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
    startBus();
  }

  void writeBoard() { testdriver::writeBoard(board); }
  void setBoard(const std::function<void(InputState&)>& change) {
    change(board);
    writeBoard();
  }

  void addGame(const std::string& key) {
    std::string k = "Software\\Korvane\\Apps\\" + key;
    writeText(k.c_str(), "launchGame", "C:\\Games\\" + key + "\\game.exe");
  }

  InputState board{};
};

}  // namespace krv::input::testing
