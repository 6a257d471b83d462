/*
 * Opens named shared memory blocks, often twice under one name, and checks what the mappings see
 * of each other. A name outlives the mappings and even the process until it is removed, so the
 * tests that create a block take a fresh name and hand it to a NameGuard.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace krv::platform {
namespace {

// The process id separates runs going on at the same time, and the counter separates calls within
// one run.
std::string uniqueName(const char* what) {
  static int n = 0;
  return "/krv-test-shm-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(n++);
}

// Removes the name when the test ends, whatever happens.
struct NameGuard {
  std::string name;
  ~NameGuard() { SharedMemory::remove(name); }
};

TEST(SharedMemory, TwoOpenersOfOneNameSeeEachOthersWrites) {
  NameGuard guard{uniqueName("share")};
  std::string error;
  auto a = SharedMemory::open(guard.name, 64, &error);
  ASSERT_TRUE(a) << error;
  auto b = SharedMemory::open(guard.name, 64, &error);
  ASSERT_TRUE(b) << error;
  static_cast<char*>(a->data())[10] = 42;
  EXPECT_EQ(static_cast<char*>(b->data())[10], 42);
}

TEST(SharedMemory, NewBlockIsAllZeros) {
  NameGuard guard{uniqueName("zero")};
  auto m = SharedMemory::open(guard.name, 4096, nullptr);
  ASSERT_TRUE(m);
  const char* p = static_cast<const char*>(m->data());
  for (size_t i = 0; i < m->size(); ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
}

TEST(SharedMemory, LargerOpenGrowsTheBlockAndKeepsItsContent) {
  NameGuard guard{uniqueName("grow")};
  auto small = SharedMemory::open(guard.name, 16, nullptr);
  ASSERT_TRUE(small);
  std::memcpy(small->data(), "panel", 5);
  auto large = SharedMemory::open(guard.name, 8192, nullptr);
  ASSERT_TRUE(large);
  EXPECT_EQ(std::memcmp(large->data(), "panel", 5), 0);
  // Byte 8000 lies far beyond the first 16, so it belongs to the part that was added, which must
  // read as zero.
  EXPECT_EQ(static_cast<const char*>(large->data())[8000], 0);
}

TEST(SharedMemory, RemovedNameGivesAFreshBlockWhileTheOldOneStaysMapped) {
  NameGuard guard{uniqueName("remove")};
  auto old = SharedMemory::open(guard.name, 16, nullptr);
  ASSERT_TRUE(old);
  static_cast<char*>(old->data())[0] = 7;
  EXPECT_TRUE(SharedMemory::remove(guard.name));
  // The first removal took the name away, so there is nothing left to remove, though the old
  // mapping still works.
  EXPECT_FALSE(SharedMemory::remove(guard.name));
  auto fresh = SharedMemory::open(guard.name, 16, nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(static_cast<char*>(fresh->data())[0], 0);
  EXPECT_EQ(static_cast<char*>(old->data())[0], 7);
}

TEST(SharedMemory, BadNamesAndSizesAreRefusedWithAReason) {
  // With its slash this name has 202 characters.
  const std::string tooLong = "/" + std::string(201, 'x');
  for (const std::string& name : {std::string(), std::string("/"), std::string("no-slash"), std::string("/a/b"),
                                  std::string("/tab\there"), tooLong}) {
    std::string error;
    EXPECT_FALSE(SharedMemory::open(name, 16, &error)) << name;
    EXPECT_NE(error.find("bad shared memory name"), std::string::npos) << name;
  }
  // The name is valid here, so the refusal can come from the size alone.
  NameGuard guard{uniqueName("size")};
  std::string error;
  EXPECT_FALSE(SharedMemory::open(guard.name, 0, &error));
  EXPECT_NE(error.find("size 0"), std::string::npos);
}

}  // namespace
}  // namespace krv::platform
