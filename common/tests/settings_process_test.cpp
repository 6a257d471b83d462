// Several real processes on one store: concurrent writers, immediate visibility,
// and crash safety when a writer is killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/crash_sweep.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"

using namespace krv;

namespace {

const char* kKey = "Software\\Korvane\\Test";

struct Worker {
  pid_t pid = -1;
  FILE* out = nullptr;  // the worker's standard output
  int in = -1;          // its standard input; closing it ends a "hold-read"
};

std::string workerPath() { return testkit::buildBinDir() + "/settings_worker"; }

Worker startWorker(std::vector<std::string> args) {
  std::string exe = workerPath();
  int fds[2], inFds[2];
  if (pipe(fds) != 0) return {};
  if (pipe(inFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(inFds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    close(inFds[0]);
    close(inFds[1]);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  close(inFds[0]);
  return {pid, fdopen(fds[0], "r"), inFds[1]};
}

int finish(Worker& w) {
  if (w.in >= 0) close(w.in);
  w.in = -1;
  int status = 0;
  waitpid(w.pid, &status, 0);
  if (w.out) fclose(w.out);
  w.out = nullptr;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string integrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

TEST(SettingsProcesses, ConcurrentWritersOfDifferentValuesAllLand) {
  testkit::TestWorld world;
  std::vector<Worker> workers;
  for (const char* prefix : {"a", "b", "c"}) workers.push_back(startWorker({"write", prefix, "300"}));
  for (auto& w : workers) {
    char line[64];
    while (w.out && fgets(line, sizeof line, w.out)) {
    }
    EXPECT_EQ(finish(w), 0);
  }
  for (const char* prefix : {"a", "b", "c"})
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(readDword(kKey, (prefix + std::to_string(i)).c_str(), 9999), uint32_t(i)) << prefix << i;
}

TEST(SettingsProcesses, AWriteIsVisibleToTheOtherProcessAtItsNextOperation) {
  testkit::TestWorld world;
  // This process has the store open already; the other writes; we see it at once.
  writeDword(kKey, "seen", 1);
  ASSERT_EQ(readDword(kKey, "x0", 77), 77u);
  Worker w = startWorker({"write", "x", "1"});
  char line[64];
  ASSERT_TRUE(fgets(line, sizeof line, w.out));
  EXPECT_EQ(readDword(kKey, "x0", 77), 0u);
  EXPECT_EQ(finish(w), 0);
  // And the other way round.
  writeDword(kKey, "fromParent", 4242);
  Worker r = startWorker({"read", "fromParent"});
  ASSERT_TRUE(fgets(line, sizeof line, r.out));
  EXPECT_STREQ(line, "4242\n");
  EXPECT_EQ(finish(r), 0);
}

TEST(SettingsProcesses, IncrementCounterUnderConcurrentReadersNeverGoesBackOrFails) {
  testkit::TestWorld world;
  std::vector<Worker> readers;
  for (int i = 0; i < 2; ++i) readers.push_back(startWorker({"watch", "totalCoins", "400"}));
  Worker inc = startWorker({"increment", "totalCoins", "400"});
  EXPECT_EQ(finish(inc), 0);
  for (auto& r : readers) EXPECT_EQ(finish(r), 0);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "totalCoins", 0), 400u);
}

TEST(SettingsProcesses, WriterKilledAtRandomMomentsLeavesAConsistentStoreWithEveryReturnedWrite) {
  testkit::TestWorld world;
  std::mt19937 rng(20261220);
  // KRV_KILL_ROUNDS=1000 for the long run; every other round flushes after each write,
  // so kills also land inside flushes and the checkpoints that follow commits.
  const char* roundsEnv = std::getenv("KRV_KILL_ROUNDS");
  const int rounds = roundsEnv && std::atoi(roundsEnv) > 0 ? std::atoi(roundsEnv) : 40;
  for (int round = 0; round < rounds; ++round) {
    std::string prefix = "r" + std::to_string(round) + "_";
    Worker w = startWorker({round % 2 ? "write-flush" : "write", prefix, "100000"});
    int stopAfter = 1 + int(rng() % 300);
    int lastAcked = -1;
    char line[64];
    while (lastAcked + 1 < stopAfter && fgets(line, sizeof line, w.out)) lastAcked = std::atoi(line);
    // Let it run into its next write for a random moment, then kill it.
    for (unsigned spin = rng() % 200000; spin > 0; --spin) asm volatile("");
    kill(w.pid, SIGKILL);
    finish(w);
    ASSERT_EQ(integrityCheck(world.settingsFile()), "ok") << "round " << round;
    for (int i = 0; i <= lastAcked; ++i)
      ASSERT_EQ(readDword(kKey, (prefix + std::to_string(i)).c_str(), 999999), uint32_t(i))
          << "round " << round << " write " << i << " returned before the kill but is gone";
  }
}

// Another account on the cabinet (a game run as its own user, an operator with a shell)
// may be allowed only to read the store: it reads everything and is refused changes.
TEST(SettingsProcesses, AUserWhoMayOnlyReadTheStoreReadsItAndIsRefusedChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
  testkit::TestWorld world;
  // The other account reaches the world through the test process's folder above it.
  ASSERT_EQ(chmod(testkit::testProcessDir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(world.dir().c_str(), 0755), 0);
  auto asNobody = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", workerPath()});
    return testkit::runProgram("/usr/bin/setpriv", args, world.dir());
  };
  if (asNobody({"read", "x"}).status != 0) GTEST_SKIP() << "the worker cannot run as nobody here";

  // A store in use (this process has it open, so its log files exist) ...
  writeDword(kKey, "shared", 42);
  EXPECT_EQ(asNobody({"read", "shared"}).out, "42\n");
  EXPECT_EQ(asNobody({"set", "shared", "7"}).out, std::to_string(kSettingsAccessDenied) + "\n");
  EXPECT_EQ(readDword(kKey, "shared", 0), 42u);

  // ... and one that nobody has open, whose log files the reader cannot create.
  const std::string quiet = world.path("quiet.db");
  ASSERT_EQ(testkit::runProgram(workerPath(), {"--store", quiet, "write", "q", "3"}, world.dir()).status, 0);
  EXPECT_EQ(asNobody({"--store", quiet, "read", "q2"}).out, "2\n");
  EXPECT_EQ(asNobody({"--store", quiet, "set", "q2", "9"}).out, std::to_string(kSettingsAccessDenied) + "\n");
  EXPECT_EQ(testkit::runProgram(workerPath(), {"--store", quiet, "read", "q2"}, world.dir()).out, "2\n");
}

// A reader that keeps a transaction open (a slow export, a database browser left open)
// must not make a flush wait or fail: the flush makes the log durable and checkpoints
// are left to moments when no reader needs the old pages. The reader here holds its
// transaction until the test lets it go, as long as it takes.
TEST(SettingsProcesses, AFlushWhileAnotherProcessHoldsAReadTransactionNeitherWaitsNorFails) {
  testkit::TestWorld world;
  writeDword(kKey, "before", 1);
  Worker reader = startWorker({"hold-read"});
  char line[64];
  ASSERT_TRUE(reader.out && fgets(line, sizeof line, reader.out));
  ASSERT_STREQ(line, "holding\n");
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(writeDword(kKey, ("during" + std::to_string(i)).c_str(), uint32_t(i)), 0);
    ASSERT_EQ(flushSettings(), 0) << "flush " << i << " with a reader holding a transaction";
  }
  // Another process flushing meanwhile is not held up either.
  Worker other = startWorker({"write-flush", "w", "20"});
  int acked = -1;
  while (fgets(line, sizeof line, other.out)) acked = std::atoi(line);
  EXPECT_EQ(finish(other), 0);
  EXPECT_EQ(acked, 19);
  EXPECT_EQ(finish(reader), 0);
  EXPECT_EQ(integrityCheck(world.settingsFile()), "ok");
  EXPECT_EQ(readDword(kKey, "during49", 0), 49u);
  EXPECT_EQ(readDword(kKey, "w19", 0), 19u);
}

// The error record's code and message are one change: killed at any of its writes, the
// writer leaves the old record or the new one, never the new code with the old message.
TEST(SettingsProcesses, TheErrorRecordsCodeAndMessageChangeTogetherWhereverTheWriterIsKilled) {
  testkit::TestWorld world;
  using Record = std::pair<uint32_t, std::string>;
  const Record before{kErrorFlagNotice, "old notice"}, after{kErrorFlagError, "new error"};
  std::set<Record> seen;
  testkit::CrashSweep sweep = testkit::sweepCrashPoints(
      workerPath(), {"set-error", "0x1000000", "new error"}, world.dir(),
      [&] {
        testkit::removeSettingsStore();
        setError(before.first, before.second.c_str());
      },
      [&](int k, bool finished) {
        std::string message;
        const uint32_t code = getError(&message);
        const Record now{code, message};
        EXPECT_TRUE(now == before || now == after) << "killed at write " << k << ": 0x" << std::hex << code << " \""
                                                   << message << "\"";
        if (finished) {
          EXPECT_EQ(now, after);
        }
        seen.insert(now);
      });
  ASSERT_EQ(sweep.failure, "");
  EXPECT_TRUE(sweep.completed);
  EXPECT_EQ(seen.size(), 2u);
  std::printf("error record sweep: %d kill points\n", sweep.killPoints);
}
