/*
 * Tests named events between real processes, using a helper program whose exit code tells how its
 * wait ended. A typical test opens an event, starts helpers, blocks until they are registered as
 * waiters, then sets or pulses the event and reads the exit codes. Each TestWorld has its own
 * event table, so tests can reuse names. The last tests damage that shared table on purpose: it
 * must be rebuilt when no process has it open, and refused while another one does.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/debug_out.h"
#include "platform/events.h"
#include "platform/events_linux.h"
#include "platform/process.h"

using krv::platform::ChildProcess;
using krv::platform::DebugCapture;
using krv::platform::EventReset;
using krv::platform::NamedEvent;
using krv::platform::waitForAny;
using krv::testkit::TestWorld;

namespace {

// These must match the exit codes of the helper program.
constexpr int kSignalled = 0, kTimedOut = 1;

std::unique_ptr<ChildProcess> helper(std::vector<std::string> args) {
  args.insert(args.begin(), KRV_EVENT_HELPER);
  std::string error;
  auto child = ChildProcess::start(args, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

// The long default timeout is a backstop: a lost wake-up ends as kTimedOut instead of hanging the
// test. Tests that expect a timeout pass a short one.
std::unique_ptr<ChildProcess> waiter(const std::string& name, const char* reset = "auto", int timeoutMs = 20000) {
  return helper({"wait", name, reset, std::to_string(timeoutMs)});
}

// Blocks until `count` threads wait on the event (the helpers register under the
// table's lock, so this is exact).
bool waitForWaiters(const NamedEvent& e, int count) {
  // Gives up after 10000 polls of at least 1 ms, so ten seconds or more. Callers assert the
  // result, because a set made before the helpers wait would exercise a different case.
  for (int i = 0; i < 10000; ++i) {
    if (e.waiterCount() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A helper still running after 20 s gives -1, which matches no expected code.
int exitOf(ChildProcess& c) { return c.wait(20000).value_or(-1); }

}  // namespace

TEST(NamedEvents, AutoResetSetWakesExactlyOneOfTwoWaitingProcesses) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_NET_EVENT", EventReset::Auto);
  ASSERT_TRUE(e);
  auto a = waiter("KRV_NET_EVENT");
  auto b = waiter("KRV_NET_EVENT");
  ASSERT_TRUE(waitForWaiters(*e, 2));
  e->set();
  // Checked straight after set(), so the released waiter must be off the count by then, whether or
  // not its process has run yet.
  EXPECT_EQ(e->waiterCount(), 1);  // one released, one still waiting
  EXPECT_FALSE(e->wait(0));        // and the set was taken, not kept
  e->set();
  EXPECT_EQ(exitOf(*a), kSignalled);
  EXPECT_EQ(exitOf(*b), kSignalled);
}

TEST(NamedEvents, AutoResetSetWithoutWaiterIsKeptForTheNextWaiterOnly) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_MOTION_ENABLE", EventReset::Auto);
  ASSERT_TRUE(e);
  e->set();
  auto first = waiter("KRV_MOTION_ENABLE");
  EXPECT_EQ(exitOf(*first), kSignalled);
  // The first waiter used up the set, so this one is expected to run into its 50 ms.
  auto second = waiter("KRV_MOTION_ENABLE", "auto", 50);
  EXPECT_EQ(exitOf(*second), kTimedOut);
}

TEST(NamedEvents, ManualResetSetBeforeAProcessStartsWaitingStillReleasesIt) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
  ASSERT_TRUE(e);
  // The setter has exited before the waiters start. The handle held here keeps the event alive in
  // between, since an event ends with its last handle.
  auto setter = helper({"set", "KRV_SHUTDOWN", "manual"});  // as the stop tool does
  ASSERT_EQ(exitOf(*setter), 0);
  auto late1 = waiter("KRV_SHUTDOWN", "manual");
  auto late2 = waiter("KRV_SHUTDOWN", "manual");
  EXPECT_EQ(exitOf(*late1), kSignalled);
  EXPECT_EQ(exitOf(*late2), kSignalled);
  EXPECT_TRUE(e->wait(0));  // still signalled
  e->reset();
  EXPECT_FALSE(e->wait(0));
}

TEST(NamedEvents, ManualResetSetReleasesEveryPresentWaiter) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
  ASSERT_TRUE(e);
  auto a = waiter("KRV_SHUTDOWN", "manual");
  auto b = waiter("KRV_SHUTDOWN", "manual");
  ASSERT_TRUE(waitForWaiters(*e, 2));
  auto setter = helper({"set", "KRV_SHUTDOWN", "manual"});
  EXPECT_EQ(exitOf(*setter), 0);
  EXPECT_EQ(exitOf(*a), kSignalled);
  EXPECT_EQ(exitOf(*b), kSignalled);
}

TEST(NamedEvents, PulseReachesOnlyPresentWaitersAndLeavesTheEventUnsignalled) {
  TestWorld world;
  struct Case {
    const char* reset;
    EventReset kind;
    int stillWaiting;  // of two waiters after one pulse
  } cases[] = {{"manual", EventReset::Manual, 0}, {"auto", EventReset::Auto, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.reset);
    auto e = NamedEvent::open(std::string("KRV_WATCHDOG_RESET_") + c.reset, c.kind);
    ASSERT_TRUE(e);
    // With an auto-reset event this is where pulse() differs from set(), which would be kept for
    // the next waiter.
    e->pulse();  // no waiter: nothing happens, nothing is kept
    EXPECT_FALSE(e->wait(0));
    auto a = waiter(e->name(), c.reset);
    auto b = waiter(e->name(), c.reset);
    ASSERT_TRUE(waitForWaiters(*e, 2));
    e->pulse();
    EXPECT_EQ(e->waiterCount(), c.stillWaiting);
    EXPECT_FALSE(e->wait(0));
    // Starts after the pulse, so it must time out for both kinds.
    auto late = waiter(e->name(), c.reset, 50);
    EXPECT_EQ(exitOf(*late), kTimedOut);
    // For the auto-reset kind one of the two helpers still waits, and it does not matter which; a
    // second pulse releases it.
    if (c.stillWaiting) e->pulse();
    EXPECT_EQ(exitOf(*a), kSignalled);
    EXPECT_EQ(exitOf(*b), kSignalled);
  }
}

TEST(NamedEvents, WaitForAnyReturnsTheLowestSignalledIndexAndTakesOnlyThatOne) {
  TestWorld world;
  auto e0 = NamedEvent::open("KRV_MOTION_ENABLE", EventReset::Auto);
  auto e1 = NamedEvent::open("KRV_MOTION_DISABLE", EventReset::Auto);
  auto e2 = NamedEvent::open("KRV_MOTION_REFRESH", EventReset::Auto);
  auto stop = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
  ASSERT_TRUE(e0 && e1 && e2 && stop);
  std::vector<NamedEvent*> all{e0.get(), e1.get(), e2.get(), stop.get()};
  // Set in the order 2, 1, 3 so that the results below show the index deciding, not the time of
  // the set.
  e2->set();
  e1->set();
  stop->set();
  EXPECT_EQ(waitForAny(all, 0), 1);
  EXPECT_EQ(waitForAny(all, 0), 2);
  EXPECT_EQ(waitForAny(all, 0), 3);
  EXPECT_EQ(waitForAny(all, 0), 3);  // manual reset: stays signalled
  stop->reset();
  EXPECT_EQ(waitForAny(all, 0), -1);
}

TEST(NamedEvents, WaitForAnyInAnotherProcessReturnsTheEventThatWasSet) {
  TestWorld world;
  auto e0 = NamedEvent::open("A", EventReset::Auto);
  auto e1 = NamedEvent::open("B", EventReset::Auto);
  auto e2 = NamedEvent::open("C", EventReset::Auto);
  ASSERT_TRUE(e0 && e1 && e2);
  auto w = helper({"waitany", "20000", "A", "B", "C"});
  ASSERT_TRUE(waitForWaiters(*e2, 1));
  e2->set();
  // The helper returns 10 plus the index, and "C" has index 2.
  EXPECT_EQ(exitOf(*w), 12);
  EXPECT_FALSE(e2->wait(0));  // the waiter took it
  auto idle = helper({"waitany", "50", "A", "B", "C"});
  EXPECT_EQ(exitOf(*idle), kTimedOut);
}

TEST(NamedEvents, WaitTimesOutWhenNothingIsSet) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_WATCHDOG_PROCESSED", EventReset::Auto);
  ASSERT_TRUE(e);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e->wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(e->waiterCount(), 0);  // the timed-out waiter left no record
  EXPECT_EQ(waitForAny({e.get()}, 10), -1);
}

TEST(NamedEvents, SetFromAnotherThreadReleasesAWaitingThread) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_NET_EVENT", EventReset::Auto);
  ASSERT_TRUE(e);
  bool woke = false;
  // The plain bool is enough, because it is read only after join().
  std::thread t([&] { woke = e->wait(20000); });
  ASSERT_TRUE(waitForWaiters(*e, 1));
  e->set();
  t.join();
  EXPECT_TRUE(woke);
}

TEST(NamedEvents, AWaiterSurvivesAProcessDyingWhileHoldingTheTableLock) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_NET_EVENT", EventReset::Auto);
  ASSERT_TRUE(e);
  auto w = waiter("KRV_NET_EVENT");
  ASSERT_TRUE(waitForWaiters(*e, 1));
  // The helper dies with the table's lock held, while another process is registered as a waiter.
  auto dier = helper({"lockdie"});
  ASSERT_EQ(exitOf(*dier), 0);
  DebugCapture log;
  // The first use of the lock here after that death: it has to recover the lock, log that, and
  // still wake the waiter.
  e->set();
  EXPECT_TRUE(log.contains("recovered the event table lock"));
  EXPECT_EQ(exitOf(*w), kSignalled);
  // A second round shows that the table keeps working after the recovery.
  e->set();
  EXPECT_TRUE(e->wait(0));
}

TEST(NamedEvents, AWaiterKilledWhileWaitingNeitherTakesASetNorBlocksOthers) {
  TestWorld world;
  auto e = NamedEvent::open("KRV_WATCHDOG_RESET", EventReset::Auto);
  ASSERT_TRUE(e);
  auto victim = waiter("KRV_WATCHDOG_RESET");
  ASSERT_TRUE(waitForWaiters(*e, 1));
  // A killed process cannot remove its own waiter record, so the others have to notice that it is
  // gone.
  ASSERT_TRUE(krv::platform::terminateProcess(victim->pid()));
  ASSERT_TRUE(waitForWaiters(*e, 0));  // killed, not yet reaped: a zombie waits no more
  e->set();                 // the dead waiter must not swallow it
  // This also takes the set; otherwise the next helper would return at once and never be seen
  // waiting.
  EXPECT_TRUE(e->wait(0));  // kept for the next live waiter
  // Collects the zombie; the status is 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ(exitOf(*victim), 128 + SIGKILL);
  auto next = waiter("KRV_WATCHDOG_RESET");
  ASSERT_TRUE(waitForWaiters(*e, 1));
  e->set();
  EXPECT_EQ(exitOf(*next), kSignalled);
}

TEST(NamedEvents, OpeningAnExistingEventKeepsTheCreatorsKindAndState) {
  TestWorld world;
  // The third argument is the initial state. The event is created signalled, and the second open
  // must change neither that nor the kind, although it asks for both to differ.
  auto creator = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual, true);
  auto other = NamedEvent::open("KRV_SHUTDOWN", EventReset::Auto, false);
  ASSERT_TRUE(creator && other);
  EXPECT_TRUE(other->wait(0));
  EXPECT_TRUE(other->wait(0));  // still manual reset
  EXPECT_TRUE(creator->wait(0));
}

TEST(NamedEvents, AnEventEndsWithItsLastHandle) {
  TestWorld world;
  {
    auto e = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
    ASSERT_TRUE(e);
    // Leaving the scope closes the only handle while the event is signalled.
    e->set();
  }
  auto again = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->wait(0));  // a new event, not the old signalled one
}

TEST(NamedEvents, FullTableAndBadNamesAreRefusedCleanly) {
  TestWorld world;
  namespace ev = krv::platform::events_linux;
  DebugCapture log;
  EXPECT_FALSE(NamedEvent::open(std::string(ev::kMaxNameLength + 1, 'x'), EventReset::Auto));
  EXPECT_FALSE(NamedEvent::open("", EventReset::Auto));
  EXPECT_TRUE(log.contains("refused"));
  // A name of exactly the maximum length is accepted. The handle is a temporary that closes at the
  // end of this statement, so its slot is free again for the loop below, which needs all
  // kMaxEvents of them.
  EXPECT_TRUE(NamedEvent::open(std::string(ev::kMaxNameLength, 'x'), EventReset::Auto));
  std::vector<std::unique_ptr<NamedEvent>> held;
  for (int i = 0; i < ev::kMaxEvents; ++i) {
    held.push_back(NamedEvent::open("E" + std::to_string(i), EventReset::Auto));
    ASSERT_TRUE(held.back()) << i;
  }
  // Cleared so that the "is full" message can only come from the opens that follow.
  log.clear();
  EXPECT_FALSE(NamedEvent::open("one too many", EventReset::Auto));
  EXPECT_TRUE(log.contains("is full"));
  auto existing = NamedEvent::open("E3", EventReset::Auto);  // opening one that exists still works
  EXPECT_TRUE(existing);
  // Closes the last handle of the newest event, which frees its slot for another name.
  held.pop_back();
  EXPECT_TRUE(NamedEvent::open("now there is room", EventReset::Auto));
}

TEST(NamedEvents, EachWorldStartsWithItsOwnTable) {
  {
    // Left signalled on purpose, so that a table carried over to the second world would show up
    // below.
    TestWorld first;
    auto a = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual, true);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->wait(0));
  }
  TestWorld second;
  auto b = NamedEvent::open("KRV_SHUTDOWN", EventReset::Manual);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->wait(0)) << "the event set in the world before is not in this one";
}

namespace {

namespace ev = krv::platform::events_linux;

// Ways the shared table can be found damaged: overwritten, stuck half set up by a
// process that is still alive, cut short, or with garbage where the events are.
enum class Damage { kRandomBytes, kStuckBusy, kTruncated, kRandomSlots };
const char* nameOf(Damage d) {
  switch (d) {
    case Damage::kRandomBytes: return "random bytes";
    case Damage::kStuckBusy: return "set-up stuck busy";
    case Damage::kTruncated: return "truncated";
    case Damage::kRandomSlots: return "random event slots";
  }
  return "?";
}
// Both damage tests loop over this list, so a new kind has to be added here as well as in nameOf()
// and damageTable().
constexpr Damage kDamages[] = {Damage::kRandomBytes, Damage::kStuckBusy, Damage::kTruncated, Damage::kRandomSlots};

// Damages the world's table in place.
void damageTable(const TestWorld& world, Damage d) {
  // Linux shows shared memory objects as files under /dev/shm. The name brings its own leading
  // slash.
  int fd = open(("/dev/shm" + world.eventsName()).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A fixed seed for each kind makes the garbage the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(unsigned(int(d)) + 7);
  auto randomFrom = [&](size_t offset) {
    // Fills from the offset to the end of the table, so the file keeps its size and only the
    // contents are wrong.
    std::string junk(ev::tableSize() - offset, '\0');
    for (char& c : junk) c = char(rng());
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), off_t(offset)), ssize_t(junk.size()));
  };
  switch (d) {
    case Damage::kRandomBytes:
      randomFrom(0);
      break;
    case Damage::kStuckBusy: {
      const int32_t busy[2] = {1, int32_t(getpid())};  // set-up state "busy", by a live process
      ASSERT_EQ(pwrite(fd, busy, sizeof busy, 0), ssize_t(sizeof busy));
      break;
    }
    case Damage::kTruncated:
      ASSERT_EQ(ftruncate(fd, off_t(ev::tableSize() / 3)), 0);
      break;
    case Damage::kRandomSlots:
      // What lies before the slot area stays intact, so the damage has to be detected in the slots
      // themselves.
      randomFrom(ev::slotAreaOffset());
      break;
  }
  close(fd);
}

// A sound table left by a process that has ended, then damaged.
void makeDamagedTable(const TestWorld& world, Damage d) {
  // The helper has ended when this returns, so it no longer has the table open, but the table
  // itself remains for damageTable() to open.
  ASSERT_EQ(krv::testkit::runProgram(KRV_EVENT_HELPER, {"set", "KRV_SHUTDOWN", "manual"}, world.dir()).status, 0);
  damageTable(world, d);
}

}  // namespace

TEST(NamedEvents, ADamagedTableThatNoProcessHasOpenIsRebuilt) {
  for (Damage d : kDamages) {
    SCOPED_TRACE(nameOf(d));
    // A new world for each kind, so that no table carries over from the previous round.
    TestWorld world;
    makeDamagedTable(world, d);
    DebugCapture log;
    auto e = NamedEvent::open("KRV_NET_EVENT", EventReset::Auto);
    ASSERT_TRUE(e);
    EXPECT_TRUE(log.contains("was damaged")) << (log.lines().empty() ? "" : log.lines().front());
    EXPECT_TRUE(log.contains("rebuilt"));
    // Matters most for the truncated kind, which was cut to a third and must be back at full size.
    EXPECT_EQ(std::filesystem::file_size("/dev/shm" + world.eventsName()), ev::tableSize());
    // The rebuilt table has to work inside this process and, below, between processes.
    e->set();
    EXPECT_TRUE(e->wait(0));
    auto w = waiter("KRV_NET_EVENT");
    ASSERT_TRUE(waitForWaiters(*e, 1));
    e->set();
    EXPECT_EQ(exitOf(*w), kSignalled);
  }
}

TEST(NamedEvents, ADamagedTableStillOpenInAnotherProcessIsRefusedAtOnceNamingTheObjectToRemove) {
  for (Damage d : kDamages) {
    SCOPED_TRACE(nameOf(d));
    TestWorld world;
    const std::string ready = world.path("ready");
    auto holder = helper({"hold", "KRV_NET_EVENT", ready});
    // The helper creates the file only after opening its event, so once it exists the table is
    // certain to be open in another process.
    for (int i = 0; i < 10000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(std::filesystem::exists(ready));
    damageTable(world, d);

    auto start = std::chrono::steady_clock::now();
    // Run as a separate program so that its exit code and its error output can both be checked.
    auto refused = krv::testkit::runProgram(KRV_EVENT_HELPER, {"set", "KRV_SHUTDOWN", "manual"}, world.dir());
    auto took = std::chrono::steady_clock::now() - start;
    // The helper's code for an event that could not be opened.
    EXPECT_EQ(refused.status, 2);
    // The refusal must not wait for the state to clear; in the stuck-busy kind the process named
    // there is this test, which stays alive.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_NE(refused.err.find("remove /dev/shm" + world.eventsName()), std::string::npos) << refused.err;

    // Killed, so that it ends without touching the damaged table. Waiting for its exit status
    // makes sure it is gone before the next attempt.
    ASSERT_TRUE(krv::platform::terminateProcess(holder->pid()));
    EXPECT_EQ(exitOf(*holder), 128 + SIGKILL);
    // The same command as before now succeeds, because the holder no longer has the table open and
    // it can be rebuilt.
    auto rebuilt = krv::testkit::runProgram(KRV_EVENT_HELPER, {"set", "KRV_SHUTDOWN", "manual"}, world.dir());
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.err.find("rebuilt"), std::string::npos) << rebuilt.err;
  }
}
