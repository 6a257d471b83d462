/*
 * Checks the ways a ReaderThread ends: a step that returns false or throws runs the end callback,
 * while stop() does not.
 */
#include "input/drivers/common/reader_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace krv::input {
namespace {

bool eventually(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, so an effect that arrives during the final sleep still counts.
  return done();
}

TEST(ReaderThread, ALostBoardEndsTheThreadAndTellsTheOwner) {
  std::atomic<int> steps{0};
  std::atomic<bool> ended{false};
  // Steps 1 and 2 return true and step 3 returns false, so the thread stops after exactly 3.
  ReaderThread reader([&] { return ++steps < 3; }, [&] { ended = true; });
  ASSERT_TRUE(eventually([&] { return reader.finished(); }));
  EXPECT_EQ(steps.load(), 3);
  EXPECT_TRUE(ended.load());
}

TEST(ReaderThread, StoppingEndsTheThreadWithoutTheLostBoardNotice) {
  std::atomic<bool> ended{false};
  std::atomic<int> steps{0};
  {
    ReaderThread reader(
        [&] {
          ++steps;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return true;
        },
        [&] { ended = true; });
    // Makes sure the loop is running, so that stop() ends a live thread.
    ASSERT_TRUE(eventually([&] { return steps.load() > 2; }));
    reader.stop();
    EXPECT_TRUE(reader.finished());
  }
  // Checked after the destructor too, so a late notice would show.
  EXPECT_FALSE(ended.load());
}

TEST(ReaderThread, AStepThatThrowsCountsAsALostBoardInsteadOfEndingTheProcess) {
  std::atomic<bool> ended{false};
  ReaderThread reader([]() -> bool { throw std::runtime_error("bad report"); }, [&] { ended = true; });
  ASSERT_TRUE(eventually([&] { return reader.finished(); }));
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace krv::input
