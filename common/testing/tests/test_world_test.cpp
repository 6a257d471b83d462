// The test world: the environment is set before main and never again, worlds follow one
// another with empty places, and nothing is left when the process ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/events.h"

extern char** environ;

namespace krv::testkit {
namespace {

// A thread that lives until the end of the scope, as a font or bus thread does.
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return stop_; });
        }) {}
  ~BusyThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

// The environment as a reader sees it: the table and the strings it points to.
struct EnvironmentView {
  char** table;
  std::vector<const char*> values;
  bool operator==(const EnvironmentView&) const = default;
};
EnvironmentView environmentNow() {
  EnvironmentView v{environ, {}};
  for (const char* name : {"KRV_SETTINGS", "KRV_EVENTS", "KRV_BUS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                           "KRV_TEST_WORLD_FILE", "KRV_TEST_WORLD_LATE"})
    v.values.push_back(std::getenv(name));
  return v;
}

TEST(TestWorld, WorldsNeverChangeTheEnvironmentWhileOtherThreadsRun) {
  BusyThread other;
  ASSERT_GT(threadCount(), 1);
  const EnvironmentView before = environmentNow();
  for (int i = 0; i < 3; ++i) {
    TestWorld world;
    EXPECT_EQ(environmentNow(), before);
    EXPECT_EQ(std::string(std::getenv("KRV_SETTINGS")), world.settingsFile());
    EXPECT_EQ(std::string(std::getenv("KRV_EVENTS")), world.eventsName());
    EXPECT_EQ(std::string(std::getenv("KRV_BUS")), "session");
  }
  EXPECT_EQ(environmentNow(), before) << "nor when they end";
}

// A variable of the test program's own, set before main as a fake driver's file is.
const std::string kProgramFile = setTestEnvironment("KRV_TEST_WORLD_FILE", testWorldPath("driver.state"));

TEST(TestWorld, AProgramsOwnVariablesAreSetBeforeMainAndNeverChange) {
  ASSERT_NE(std::getenv("KRV_TEST_WORLD_FILE"), nullptr);
  EXPECT_EQ(std::string(std::getenv("KRV_TEST_WORLD_FILE")), kProgramFile);
  {
    TestWorld world;
    EXPECT_EQ(world.path("driver.state"), kProgramFile) << "the file is in every world's folder";
  }
  BusyThread other;
  const EnvironmentView before = environmentNow();
  EXPECT_EQ(setTestEnvironment("KRV_TEST_WORLD_FILE", kProgramFile), kProgramFile) << "the same value again";
  EXPECT_THROW(setTestEnvironment("KRV_TEST_WORLD_FILE", "/elsewhere"), std::logic_error);
  EXPECT_THROW(setTestEnvironment("KRV_TEST_WORLD_LATE", "1"), std::logic_error) << "a thread runs";
  EXPECT_EQ(std::getenv("KRV_TEST_WORLD_LATE"), nullptr);
  EXPECT_EQ(environmentNow(), before);
  EXPECT_EQ(std::string(std::getenv("KRV_TEST_WORLD_FILE")), kProgramFile);
}

// Libraries that keep runtime files (the servers' sound library) keep them in the test
// process's folder, not in /tmp or the home folder.
TEST(TestWorld, TheRuntimeFolderIsThePrivateOneOfTheProcess) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(std::string(run), testProcessDir() + "/run");
  EXPECT_TRUE(std::filesystem::is_directory(run));
  EXPECT_EQ(std::filesystem::status(run).permissions(), std::filesystem::perms::owner_all);
}

TEST(TestWorld, EachWorldStartsEmpty) {
  {
    TestWorld first;
    writeDword(kRootKey, "Left", 7);
    writeFile(first.path("file"), "x");
    writeFile(first.root() + "/lib/plugin.so", "x");
  }
  TestWorld second;
  EXPECT_EQ(readDword(kRootKey, "Left", 0), 0u) << "the store of the world before is gone";
  EXPECT_EQ(readText(kRootKey, "RootPath", ""), second.root());
  EXPECT_FALSE(std::filesystem::exists(second.path("file")));
  EXPECT_TRUE(std::filesystem::is_directory(second.root() + "/lib"));
  EXPECT_FALSE(std::filesystem::exists(second.root() + "/lib/plugin.so"));
}

// A library or plug-in loaded into a test has its own copy of the settings operations and
// keeps its connection open from one world to the next.
TEST(TestWorld, AConnectionKeptFromTheWorldBeforeUsesTheNextWorldsStore) {
  sqlite3* kept = nullptr;
  {
    TestWorld first;
    writeDword(kRootKey, "Left", 7);
    ASSERT_EQ(sqlite3_open(first.settingsFile().c_str(), &kept), SQLITE_OK);
    // What a test may add to the database: a trigger that refuses new values.
    ASSERT_EQ(sqlite3_exec(kept, "CREATE TRIGGER refuse BEFORE INSERT ON vals BEGIN SELECT RAISE(ABORT, 'no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  TestWorld second;
  EXPECT_EQ(writeDword(kRootKey, "New", 1), 0) << "the trigger went with the world before";
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(kept, "SELECT count(*) FROM vals", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 2) << "RootPath and New: the kept connection sees this world's store";
  sqlite3_finalize(s);
  sqlite3_close(kept);
}

TEST(TestWorld, WorldsDoNotNest) {
  TestWorld outer;
  writeDword(kRootKey, "Kept", 1);
  EXPECT_THROW(TestWorld inner, std::logic_error);
  EXPECT_EQ(readDword(kRootKey, "Kept", 0), 1u) << "the refused world left the open one as it was";
}

TEST(TestWorld, AChildProcessMayChangeItsOwnEnvironment) {
  TestWorld world;
  const std::string settings = world.settingsFile();
  EXPECT_EQ(runInChildProcess([] {
              setenv("KRV_SETTINGS", "/elsewhere.db", 1);
              return settingsPath() == "/elsewhere.db" ? 0 : 1;
            }),
            0);
  EXPECT_EQ(settingsPath(), settings);
  EXPECT_EQ(runInChildProcess([] { return 42; }), 42);
}

class ProcessEnd : public ::testing::TestWithParam<const char*> {};

// A test program that ends without closing its world, or that touches the event table
// after closing it, leaves neither its folder nor its event table behind.
TEST_P(ProcessEnd, LeavesNothingBehind) {
  TestWorld world;
  ProgramRun r = runProgram(KRV_TEST_WORLD_PROBE, {GetParam()}, world.dir());
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos) << r.out;
  const std::string dir = r.out.substr(0, newline);
  const std::string events = r.out.substr(newline + 1, r.out.find('\n', newline + 1) - newline - 1);
  EXPECT_NE(dir, testProcessDir()) << "the program has a test folder of its own";
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  int fd = shm_open(events.c_str(), O_RDONLY, 0);
  EXPECT_LT(fd, 0) << events << " is still there";
  if (fd >= 0) {
    close(fd);
    shm_unlink(events.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessEnd, ::testing::Values("leave", "reopen"));

}  // namespace
}  // namespace krv::testkit
