// The cabinet-wide lock one process at a time holds (the motion platform's).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/testing/test_world.h"
#include "platform/process_lock.h"

namespace krv::platform {
namespace {

// Dropping the returned holder is what frees the name: reset() destroys it, and the same tryTake
// that was refused before then succeeds.
TEST(ProcessLock, ASecondHolderIsRefusedUntilTheFirstReleases) {
  testkit::TestWorld world;
  auto first = ProcessLock::tryTake("test-lock");
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(ProcessLock::tryTake("test-lock", &error));
  EXPECT_NE(error.find("held by another process"), std::string::npos) << error;
  EXPECT_TRUE(ProcessLock::tryTake("another-lock")) << "each name is a lock of its own";
  first.reset();
  EXPECT_TRUE(ProcessLock::tryTake("test-lock"));
}

TEST(ProcessLock, AnotherProcessWaitsForItAndAHolderThatEndsReleasesIt) {
  testkit::TestWorld world;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The pipe orders the two processes: the child writes its byte after its tryTake, so once the
  // parent's blocking read returns, the lock is held.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = ProcessLock::tryTake("test-lock");
    char c = held ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // The 200 ms leave the parent time to see its tryTake refused while the child still lives.
    usleep(200 * 1000);
    _exit(0);  // the lock goes with the process, unreleased
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(ProcessLock::tryTake("test-lock")) << "held by the child";
  // This returns before waitpid reaps the child, so the release depends on the child's end and not
  // on its being collected.
  auto taken = ProcessLock::take("test-lock", 5000);
  EXPECT_TRUE(taken) << "the child's end released it";
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(ProcessLock, ItIsNamedAfterTheWorldsEventTableSoTwoWorldsNeverShareIt) {
  testkit::TestWorld world;
  auto mine = ProcessLock::tryTake("test-lock");
  ASSERT_TRUE(mine);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the name
  // starts with the world's events name and a dot.
  EXPECT_EQ(mine->name().rfind(world.eventsName() + ".", 0), 0u) << mine->name();
}

}  // namespace
}  // namespace krv::platform
