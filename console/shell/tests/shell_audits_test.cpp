// What the console stores in groups stays whole wherever its writer dies: the launch
// order, a removed game's record and the first run after a boot, each under a
// crash-point sweep (the writer killed at every one of its writes in turn).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "common/settings.h"
#include "common/testing/crash_sweep.h"
#include "common/testing/test_world.h"
#include "console/shell/game_catalogue.h"

namespace krv::console {
namespace {

std::string appKey(const std::string& key) { return std::string(kAppsKey) + "\\" + key; }

// The sweep's seed calls this after the store is removed, so the values written here are the "old"
// state the checks compare with. A priority goes through uint32_t because settings hold unsigned
// dwords.
void addGame(const std::string& key, int32_t priority) {
  writeText(appKey(key).c_str(), "name", "Name of " + key);
  writeText(appKey(key).c_str(), "type", "Game");
  writeDword(appKey(key).c_str(), "launchPriority", uint32_t(priority));
  writeDword(appKey(key).c_str(), "installState", 0);
}

// Runs the sweep of one writer mode; returns how many different states the runs left.
template <typename State>
size_t sweep(const char* mode, const std::function<void()>& seed, const std::function<State(int k, bool finished)>& check) {
  testkit::TestWorld world;
  std::set<State> seen;
  const auto start = std::chrono::steady_clock::now();
  // The first callback prepares the store for a run of the writer, and the second reads back what
  // that run left. Both work on the settings of the world above, which has to outlive the sweep.
  testkit::CrashSweep s = testkit::sweepCrashPoints(
      KRV_SHELL_AUDIT_WRITER, {mode}, world.dir(),
      [&] {
        // Emptying the store first keeps one run's result out of the next: a value the seed
        // doesn't write would otherwise survive.
        testkit::removeSettingsStore();
        seed();
      },
      [&](int k, bool finished) { seen.insert(check(k, finished)); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // These are EXPECTs, so a failed sweep still prints its line and returns its count.
  EXPECT_EQ(s.failure, "") << mode;
  EXPECT_TRUE(s.completed) << mode;
  std::printf("%s sweep: %d kill points in %.1f s\n", mode, s.killPoints, seconds);
  // Equal states collapse in the set, so many kill points that leave the same values count once.
  return seen.size();
}

// The writer sorts by priority to a, b, c, then numbers them from the back starting at 10: c gets
// 10, b 11 and a 12. A mix such as 12, 11, 12 would mean the changes were not stored as one group.
TEST(ShellAudits, TheLaunchOrderIsAllOldOrAllNewWhereverTheWriterIsKilled) {
  using State = std::tuple<uint32_t, uint32_t, uint32_t>;
  size_t states = sweep<State>(
      "order",
      [] {
        addGame("a", 10);
        addGame("b", 11);
        addGame("c", 12);
      },
      [](int k, bool finished) {
        // The fallback 0 occurs in neither accepted tuple, so a lost value fails the check.
        State s{readDword(appKey("a").c_str(), "launchPriority", 0), readDword(appKey("b").c_str(), "launchPriority", 0),
                readDword(appKey("c").c_str(), "launchPriority", 0)};
        const State before{10, 11, 12}, after{12, 11, 10};
        EXPECT_TRUE(s == before || s == after) << "killed at write " << k << ": a " << std::get<0>(s) << ", b "
                                               << std::get<1>(s) << ", c " << std::get<2>(s);
        // A run that reached its end must show the new order; the check above would also accept
        // the old one.
        if (finished) {
          EXPECT_EQ(s, after);
        }
        return s;
      });
  // Two states mean that both the old and the new order were seen. A count of one would mean that
  // the sweep never caught one side of the change.
  EXPECT_EQ(states, 2u);
}

TEST(ShellAudits, ARemovedGameKeepsItsRecordWhereverTheWriterIsKilled) {
  using State = std::tuple<uint32_t, bool, bool>;  // installState, path kept, options kept
  size_t states = sweep<State>(
      "remove",
      [] {
        addGame("gone", 3);
        writeDword(appKey("gone").c_str(), "appid", 7);
        writeText(appKey("gone").c_str(), "path", "C:\\Games\\gone");
        writeDword((appKey("gone") + "\\Options").c_str(), "x", 1);
      },
      [](int k, bool finished) {
        const std::string key = appKey("gone");
        EXPECT_EQ(readDword(key.c_str(), "appid", 0), 7u) << "killed at write " << k << ": the record is lost";
        EXPECT_EQ(readText(key.c_str(), "name", ""), "Name of gone") << k;
        // The fallback 99 is neither 0 nor uint32_t(-1), so a missing installState matches neither
        // side.
        const uint32_t state = readDword(key.c_str(), "installState", 99);
        // With null buffers the call only tells whether the value exists.
        const bool path = readSetting(key.c_str(), "path", nullptr, nullptr) == kSettingsOk;
        const bool options = readSetting((key + "\\Options").c_str(), nullptr, nullptr, nullptr) == kSettingsOk;
        const bool old = state == 0 && path && options && readDword(key.c_str(), "launchPriority", 0) == 3;
        // The fallback is 9 here and 0 in the line above, so a missing launchPriority can pass
        // neither as removed nor as old.
        const bool removed = state == uint32_t(-1) && !path && !options && readDword(key.c_str(), "launchPriority", 9) == 0;
        EXPECT_TRUE(old || removed) << "killed at write " << k << ": installState " << state << ", path " << path
                                    << ", options " << options;
        if (finished) {
          EXPECT_TRUE(removed);
        }
        return State{state, path, options};
      });
  EXPECT_EQ(states, 2u);
}

TEST(ShellAudits, TheBootBitGoesOnlyWithTheBootTimeWhereverTheWriterIsKilled) {
  using State = std::tuple<uint32_t, uint32_t, uint32_t>;
  size_t states = sweep<State>(
      "boot",
      [] {
        writeDword(kRootKey, "ShellState", 0x5);
        writeDword(kRootKey, "BootupTime", 100);
        writeDword(kRootKey, "InputInitFlags", 0);
      },
      [](int k, bool finished) {
        State s{readDword(kRootKey, "ShellState", 0), readDword(kRootKey, "BootupTime", 0),
                readDword(kRootKey, "InputInitFlags", 9)};
        // The writer passes kShellBootRun | 0x4, 5000 and true; the stored state keeps 0x4 without
        // the boot bit, and the flag becomes 1. The tuple 0x4, 100, 0 would be a boot bit gone
        // without its time.
        const State before{0x5, 100, 0}, after{0x4, 5000, 1};
        EXPECT_TRUE(s == before || s == after) << "killed at write " << k << ": ShellState " << std::get<0>(s)
                                               << ", BootupTime " << std::get<1>(s) << ", InputInitFlags "
                                               << std::get<2>(s);
        if (finished) {
          EXPECT_EQ(s, after);
        }
        return s;
      });
  EXPECT_EQ(states, 2u);
}

}  // namespace
}  // namespace krv::console
