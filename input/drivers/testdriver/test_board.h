// The scripted test driver's board as a test (or a sample) drives it from outside the
// driver: the state file the driver reads at InitInput and at every PollInput, in the
// test world's folder. Its variable is set before main (the environment never changes
// once threads run); a bus and the servers it starts inherit it.
#pragma once

#include <string>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "input/drivers/testdriver/test_driver.h"

namespace krv::input::testdriver {

inline const std::string kBoardStateFile = testkit::setTestEnvironment(kStateFileEnv, testkit::testWorldPath("input.state"));

// Writes the board the driver reads next, in one step so it never reads half a record.
// False when the file cannot be written.
inline bool writeBoard(const InputState& board) {
  return testkit::replaceFile(kBoardStateFile, std::string(reinterpret_cast<const char*>(&board), sizeof board));
}

}  // namespace krv::input::testdriver
