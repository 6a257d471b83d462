#include "cabinet/startup.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "platform/debug_out.h"
#include "platform/events.h"
#include "platform/process.h"

namespace krv::cabinet {
namespace {

namespace fs = std::filesystem;

// One line of a stand-in's log, split into its fields.
struct Seen {
  std::string name;
  std::map<std::string, std::string> field;
  // Throws when the field is absent or is not a number, which fails the test at that point instead
  // of comparing a made-up value.
  int num(const std::string& k) const { return std::stoi(field.at(k)); }
};

// A cabinet for one test: the world, the stand-in program and its log.
class Cabinet {
 public:
  Cabinet() : log_(world_.path("log.txt")) {}

  // Command line of a stand-in named `name` with extra arguments.
  std::string program(const std::string& name, const std::string& extra = {}) const {
    return std::string(KRV_STANDIN) + " " + log_ + " " + name + (extra.empty() ? "" : " " + extra);
  }

  // Runs the procedure for `runs` console runs; the console ends with `codes` in turn
  // (1 once they are used up) and clears the first-run bit as the real one does.
  void run(const std::vector<int>& codes, uint32_t runs) {
    std::ofstream f(world_.path("codes.txt"));
    for (int c : codes) f << c << "\n";
    f.close();
    StartupOptions o;
    o.consoleCommand = program("console", "--codes " + world_.path("codes.txt") + " --clear-first-run");
    o.maxConsoleRuns = runs;
    o.retryDelayMs = 0;
    StartupProcedure(o).run();
  }

  // Reads the whole log again at each call, so a record taken earlier does not grow. A log that
  // does not exist yet gives an empty list.
  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      Seen s;
      words >> s.name;
      for (std::string w; words >> w;) {
        // Splits at the first '=', so "args=--x=1" gives the field args with the value "--x=1",
        // and "RunOnce=" gives an empty value. Fields are separated by white space, so a value
        // containing a space would be cut short.
        auto eq = w.find('=');
        if (eq != std::string::npos) s.field[w.substr(0, eq)] = w.substr(eq + 1);
      }
      out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& s : seen()) out.push_back(s.name);
    return out;
  }

  testkit::TestWorld& world() { return world_; }

 private:
  // Must be declared before log_, since members are initialised in declaration order and the
  // constructor asks the world for the log's path.
  testkit::TestWorld world_;
  std::string log_;
};

using Names = std::vector<std::string>;

TEST(StartupProcedure, MarksOnlyTheFirstConsoleRunAfterItsStart) {
  Cabinet cab;
  // The first console clears the bit as it ends, so the second run sees 0 only if the procedure
  // does not set it again on each pass of its loop.
  cab.run({1, 1}, 2);
  auto s = cab.seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].num("ShellState") & kShellFirstRun, 1);
  EXPECT_EQ(s[1].num("ShellState") & kShellFirstRun, 0);
}

TEST(StartupProcedure, NotStartedAtBootLeavesTheFirstRunBitAlone) {
  Cabinet cab;
  // Some other bit is set beforehand, so the check for exactly 0x8 shows both that the first-run
  // bit was not added and that the rest was kept.
  writeDword(kRootKey, "ShellState", 0x8);
  StartupOptions o;
  o.consoleCommand = cab.program("console", "--exit 1");
  o.maxConsoleRuns = 1;
  o.retryDelayMs = 0;
  o.startsAtBoot = false;
  StartupProcedure(o).run();
  auto s = cab.seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].num("ShellState"), 0x8);
}

// The unit restarts the procedure after a crash or a service restart; only the first
// start after the PC booted marks the console's first run.
TEST(StartupProgram, TwoStartsInOneBootMarkTheFirstRunOnlyOnce) {
  Cabinet cab;
  const std::string bootId = cab.world().path("boot_id");
  // Each call is a separate process limited to one console run, so nothing but the settings store
  // and the boot id file carries over between starts. The ASSERT leaves only this lambda, not the
  // test; the count of four log records below catches a start that failed.
  auto start = [&](const std::string& bootIdFile) {
    std::string error;
    auto child = platform::ChildProcess::start({KRV_CABINET_PROGRAM, "--console",
                                                cab.program("console", "--exit 1 --clear-first-run"), "--runs", "1",
                                                "--retry-delay", "0", "--boot-id", bootIdFile},
                                               &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->wait(20000), 0);
  };
  std::ofstream(bootId) << "3f0c9d7e-1b2a-4c55-9e61-0a7b8c9d0e1f\n";
  start(bootId);
  start(bootId);  // the same boot
  std::ofstream(bootId) << "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d\n";
  start(bootId);  // the next boot
  start(cab.world().path("no-such-file"));  // unknown boot: marked, as after a boot
  auto s = cab.seen();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].num("ShellState") & kShellFirstRun, 1);
  EXPECT_EQ(s[1].num("ShellState") & kShellFirstRun, 0);
  EXPECT_EQ(s[2].num("ShellState") & kShellFirstRun, 1);
  EXPECT_EQ(s[3].num("ShellState") & kShellFirstRun, 1);
}

TEST(StartupProcedure, FirstRunBitJoinsTheOtherBits) {
  Cabinet cab;
  writeDword(kRootKey, "ShellState", 0x8);
  // Calls the marking step alone, without a console that would clear the bit again: 0x8 joined
  // with 0x1 gives 0x9.
  StartupProcedure(StartupOptions{}).markFirstRun();
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), 0x9u);
}

// Exit code 0 starts the selection's command, publishes its process id under the
// right name while it runs, and runs the console again when it ends.
TEST(StartupProcedure, ExitCodeZeroStartsTheSelectionAndPublishesItsProcessId) {
  struct Case {
    const char* selection;
    const char* launchGame;  // nullptr: absent
    const char* cmdline;
    const char* expectedArgs;
    const char* pidValue;
  };
  // The first case has both values and expects launchGame to win; the second falls back to
  // cmdline. The selection "Launch" is the one whose number goes under LaunchProcessId.
  const Case cases[] = {
      {"g1", "--via launchGame", "--via cmdline", "--via|launchGame", "ProcessId"},
      {"g2", nullptr, "--via cmdline", "--via|cmdline", "ProcessId"},
      {"Launch", "--front end", nullptr, "--front|end", "LaunchProcessId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    Cabinet cab;
    const std::string key = std::string(kAppsKey) + "\\" + c.selection;
    writeText(kAppsKey, nullptr, c.selection);
    if (c.launchGame) writeText(key.c_str(), "launchGame", cab.program("game", c.launchGame));
    if (c.cmdline) writeText(key.c_str(), "cmdline", cab.program("game", c.cmdline));
    cab.run({0, 1}, 2);
    auto s = cab.seen();
    ASSERT_EQ(cab.names(), (Names{"console", "game", "console"}));
    EXPECT_EQ(s[1].field["args"], c.expectedArgs);
    EXPECT_EQ(s[1].num(c.pidValue), s[1].num("pid"));
    // The number must appear under one name only; the other reads as 0.
    const char* other = std::string(c.pidValue) == "ProcessId" ? "LaunchProcessId" : "ProcessId";
    EXPECT_EQ(s[1].num(other), 0);
    // Once the program has ended its number no longer stands for it.
    EXPECT_EQ(readDword(kAppsKey, c.pidValue, 99), 0u);
  }
}

TEST(StartupProcedure, StoredDrivePathsAreMappedAndTheGameRunsInItsFolder) {
  Cabinet cab;
  // The stored path "C:\Games\g1\game.exe" has to resolve to this file: the drive becomes the
  // install root, the folder is in lower case and the .exe is dropped.
  const std::string folder = cab.world().root() + "/games/g1";
  fs::create_directories(folder);
  fs::copy_file(KRV_STANDIN, folder + "/game");
  writeText(kAppsKey, nullptr, "g1");
  writeText("Software\\Korvane\\Apps\\g1", "launchGame",
            "C:\\Games\\g1\\game.exe " + cab.world().path("log.txt") + " game A:\\");
  cab.run({0}, 1);
  auto s = cab.seen();
  ASSERT_EQ(cab.names(), (Names{"console", "game"}));
  EXPECT_EQ(s[1].field["args"], "/media/floppy/");
  EXPECT_EQ(fs::path(s[1].field["cwd"]), fs::path(folder));
}

TEST(StartupProcedure, ExitCodeOneRunsQueuedProgramsInOrderEachRemovedBeforeItRuns) {
  Cabinet cab;
  // Queued in an order that is not alphabetical, so running them sorted by label would fail the
  // test.
  for (const char* label : {"b", "a", "c"}) writeText(kRunOnceKey, label, cab.program(label));
  cab.run({1}, 1);
  auto s = cab.seen();
  ASSERT_EQ(cab.names(), (Names{"console", "b", "a", "c"}));
  // While "b" runs, its own entry is already gone and "a" and "c" are still queued. Removing each
  // entry before its start means a program that crashes or restarts the PC is not run again.
  EXPECT_EQ(s[1].field["RunOnce"], "a,c");
  EXPECT_EQ(s[2].field["RunOnce"], "c");
  EXPECT_EQ(s[3].field["RunOnce"], "");
  std::vector<SettingValue> left;
  enumValues(kRunOnceKey, left);
  EXPECT_TRUE(left.empty());
}

TEST(StartupProcedure, AMissingOrFailingQueuedProgramIsLoggedAndTheOthersRun) {
  Cabinet cab;
  platform::DebugCapture capture;
  writeText(kRunOnceKey, "missing", "C:\\Korvane\\nothere.exe");
  writeText(kRunOnceKey, "fails", cab.program("fails", "--exit 3"));
  writeDword(kRunOnceKey, "number", 5);
  writeText(kRunOnceKey, "ok", cab.program("ok"));
  // The second console run also ends with 1 and so works through the queue again. "fails" and "ok"
  // appear once in the log, which shows that a failed program is not retried; the entry that is no
  // text stays in the store.
  cab.run({1, 1}, 2);
  EXPECT_EQ(cab.names(), (Names{"console", "fails", "ok", "console"}));
  EXPECT_TRUE(capture.contains("missing: cannot start \"" + cab.world().root() + "/nothere\""));
  EXPECT_TRUE(capture.contains("fails: ended with code 3"));
  EXPECT_TRUE(capture.contains("\"number\" is not a command line"));
  std::vector<SettingValue> left;
  enumValues(kRunOnceKey, left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "number");
}

// Another program reading the store with a transaction open (a slow export) neither
// loses a queued entry nor keeps it from running.
TEST(StartupProcedure, AQueuedProgramRunsWhileAnotherProgramHoldsAReadTransaction) {
  Cabinet cab;
  platform::DebugCapture capture;
  writeText(kRunOnceKey, "queued", cab.program("queued"));
  sqlite3* reader = nullptr;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_open_v2(cab.world().settingsFile().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM vals", -1, &s, nullptr), SQLITE_OK);
  // BEGIN alone takes no lock in SQLite; the read transaction starts with this first step. The
  // statement is left on its row during the run below so that the transaction stays open while the
  // procedure removes the entry.
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  cab.run({1}, 1);
  // Finalised before the close, because sqlite3_close refuses a connection that still has a
  // statement.
  sqlite3_finalize(s);
  sqlite3_close(reader);
  EXPECT_EQ(cab.names(), (Names{"console", "queued"}));
  // The streamed text is evaluated only when the check fails, and then at least one line was
  // captured, so back() has an element to return.
  EXPECT_FALSE(capture.contains("not run")) << capture.lines().back();
  std::vector<SettingValue> left;
  enumValues(kRunOnceKey, left);
  EXPECT_TRUE(left.empty());
}

TEST(StartupProcedure, PendingRestartIsClearedBeforeTheRebootCommandRuns) {
  Cabinet cab;
  writeDword(kRootKey, "ShellState", kShellRestartPending);
  writeText(kRootKey, "RebootCommand", cab.program("reboot"));
  writeText(kRunOnceKey, "queued", cab.program("queued"));
  cab.run({1, 1}, 2);
  auto s = cab.seen();
  // Queued programs run first; the reboot is requested once, with the bit already clear.
  ASSERT_EQ(cab.names(), (Names{"console", "queued", "reboot", "console"}));
  EXPECT_EQ(s[0].num("ShellState") & kShellRestartPending, kShellRestartPending);
  EXPECT_EQ(s[2].num("ShellState") & kShellRestartPending, 0);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & kShellRestartPending, 0u);
}

TEST(StartupProcedure, PendingRestartWithoutRebootCommandOnlyLogs) {
  Cabinet cab;
  platform::DebugCapture capture;
  writeDword(kRootKey, "ShellState", kShellRestartPending);
  cab.run({1}, 1);
  EXPECT_TRUE(capture.contains("reboot requested"));
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & kShellRestartPending, 0u);
}

TEST(StartupProcedure, NothingToStartIsLoggedAndTheConsoleRunsAgain) {
  struct Case {
    const char* selection;  // nullptr: none written
    const char* launchGame;
    const char* logged;
  };
  const Case cases[] = {
      {nullptr, nullptr, "no selection written"},
      {"ghost", nullptr, "selection \"ghost\" has no launchGame or cmdline"},
      {"Apps\\..\\x", nullptr, "is not a game key"},
      {"g1", "C:\\Games\\g1\\missing.exe", "g1: cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Cabinet cab;
    platform::DebugCapture capture;
    if (c.selection) writeText(kAppsKey, nullptr, c.selection);
    // Cases that give a launchGame must also give a selection, since the key is built from it.
    if (c.launchGame)
      writeText((std::string(kAppsKey) + "\\" + c.selection).c_str(), "launchGame", c.launchGame);
    cab.run({0, 1}, 2);
    EXPECT_EQ(cab.names(), (Names{"console", "console"}));
    EXPECT_TRUE(capture.contains(c.logged));
    EXPECT_EQ(readDword(kAppsKey, "ProcessId", 0), 0u);
    std::string message;
    EXPECT_EQ(getError(&message), kErrorFlagError) << "the operator sees it at the next console";
    // rfind with position 0 matches only at the start, so this checks how the message begins and
    // leaves the detail after it free.
    EXPECT_EQ(message.rfind("Game start failure.", 0), 0u) << message;
  }
}

TEST(StartupProcedure, AGameThatFailsAtOnceIsReportedOneAskedToEndIsNot) {
  struct Case {
    const char* what;
    uint32_t runOpCons;   // written by the game as it ends
    uint32_t shellState;
    const char* script;   // the game's whole run
    bool reported;
  } cases[] = {
      {"crashes at once", 0, 0, "exit 139", true},
      {"ends normally", 0, 0, "exit 0", false},
      {"closed by the TEST request", 0x1, 0, "exit 143", false},
      {"closed by a reset", 0, 0x2, "exit 143", false},
      // Killed from outside (the soak kills a game two seconds into its attract): it had
      // started, and the console must not open on a start failure.
      {"killed outright", 0, 0, "kill -KILL $$", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cabinet cab;
    platform::DebugCapture capture;
    writeText(kAppsKey, nullptr, "jet");
    // A shell script stands in for the game because its end is what matters. By shell convention a
    // program ended by a signal gives 128 plus its number: 139 is 128 + 11 (SIGSEGV) and 143 is
    // 128 + 15 (SIGTERM).
    writeText((std::string(kAppsKey) + "\\jet").c_str(), "launchGame", std::string("/bin/sh -c \"") + c.script + "\"");
    writeDword(kRootKey, "RunOpCons", c.runOpCons);
    writeDword(kRootKey, "ShellState", c.shellState);
    cab.run({0}, 1);
    EXPECT_TRUE(capture.contains("jet: started"));
    std::string message;
    // Only the error flag is compared, so some other flag in the record does not count as a
    // reported failure.
    EXPECT_EQ(getError(&message) & kErrorFlagError, c.reported ? kErrorFlagError : 0u) << message;
    if (c.reported) {
      EXPECT_NE(message.find("\"jet\" could not be started:\nit ended at once (code 139)."), std::string::npos) << message;
    }
  }
}

TEST(StartupProcedure, AStartFailureDoesNotHideAnErrorAlreadyPending) {
  Cabinet cab;
  writeText(kAppsKey, nullptr, "ghost");
  // The selection "ghost" has nothing to start and would record a start failure of its own; the
  // error set here came first and must keep both its flag and its text.
  setError(kErrorFlagError, "Input card (IOCARD) failure.");
  cab.run({0}, 1);
  std::string message;
  EXPECT_EQ(getError(&message), kErrorFlagError);
  EXPECT_EQ(message, "Input card (IOCARD) failure.");
}

TEST(StartupProcedure, AMissingOrCrashingConsoleIsLoggedAndTheLoopGoesOn) {
  Cabinet cab;
  platform::DebugCapture capture;
  StartupOptions o;
  o.consoleCommand = cab.world().path("no-console");
  // A console that cannot be started still counts as a run. Otherwise the limit would never be
  // reached and the loop would not end.
  o.maxConsoleRuns = 3;
  o.retryDelayMs = 0;
  StartupProcedure(o).run();
  int failures = 0;
  for (auto& l : capture.lines()) failures += l.find("console: cannot start") != std::string::npos;
  EXPECT_EQ(failures, 3);

  cab.run({7}, 1);
  EXPECT_TRUE(capture.contains("the console ended with code 7"));
}

TEST(StartupProcedure, TheConsoleCommandComesFromTheSettingWhenNotGiven) {
  Cabinet cab;
  writeText(kRootKey, "ConsolePath", cab.program("console", "--exit 1"));
  StartupOptions o;
  o.maxConsoleRuns = 1;
  o.retryDelayMs = 0;
  StartupProcedure(o).run();
  EXPECT_EQ(cab.names(), (Names{"console"}));
}

TEST(StartupProgram, RunsTheGivenConsoleForTheGivenNumberOfRuns) {
  Cabinet cab;
  std::string error;
  auto child = platform::ChildProcess::start(
      {KRV_CABINET_PROGRAM, "--console", cab.program("console", "--exit 1"), "--runs", "2", "--retry-delay", "0"},
      &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(20000), 0);
  EXPECT_EQ(cab.names(), (Names{"console", "console"}));

  EXPECT_EQ(cab.seen()[0].num("ShellState") & kShellFirstRun, kShellFirstRun);

  // A development cabinet's procedure: its first console run is not a boot's.
  writeDword(kRootKey, "ShellState", 0);
  // The earlier console ran without --clear-first-run and left the bit set, which is why
  // ShellState is reset before this start; the 0 checked below then shows that --not-at-boot added
  // nothing.
  auto dev = platform::ChildProcess::start({KRV_CABINET_PROGRAM, "--console", cab.program("devconsole", "--exit 1"),
                                            "--runs", "1", "--retry-delay", "0", "--not-at-boot"},
                                           &error);
  ASSERT_TRUE(dev) << error;
  EXPECT_EQ(dev->wait(20000), 0);
  ASSERT_EQ(cab.seen().size(), 3u);
  EXPECT_EQ(cab.seen()[2].num("ShellState"), 0);

  // A count that is not a number is refused with status 2 instead of being read as some default
  // number of runs.
  auto bad = platform::ChildProcess::start({KRV_CABINET_PROGRAM, "--runs", "many"}, &error);
  ASSERT_TRUE(bad) << error;
  EXPECT_EQ(bad->wait(20000), 2);
}

// Stopping the procedure (SIGTERM from kill or a service stop, Ctrl-C) closes the game
// it runs and clears its process id; no game is left running without it.
TEST(StartupProgram, ASignalClosesTheRunningGameAndClearsItsProcessId) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Cabinet cab;
    writeText(kAppsKey, nullptr, "g1");
    writeText("Software\\Korvane\\Apps\\g1", "launchGame", "/bin/sleep 60");
    std::string error;
    // No --runs is given, so the signal is what ends the procedure.
    auto procedure = platform::ChildProcess::start(
        {KRV_CABINET_PROGRAM, "--console", cab.program("console", "--exit 0"), "--retry-delay", "0"}, &error);
    ASSERT_TRUE(procedure) << error;
    int game = 0;
    // Polls for up to 1000 times 10 ms, about ten seconds, and stops as soon as a process id is
    // published.
    for (int i = 0; i < 1000 && game == 0; ++i) {
      game = int(readDword(kAppsKey, "ProcessId", 0));
      if (game == 0) usleep(10000);
    }
    ASSERT_NE(game, 0) << "the game was started";
    kill(procedure->pid(), signal);
    auto code = procedure->wait(10000);
    // Ends a procedure that ignored the signal before the ASSERT below leaves the test, so that it
    // does not outlive the test's world.
    if (!code) platform::terminateProcess(procedure->pid());
    ASSERT_TRUE(code.has_value()) << "the procedure ended";
    EXPECT_EQ(*code, 0);
    bool gameGone = false;
    // The game is a child of the procedure and not of this test, so it cannot be waited for; its
    // id is polled for up to five seconds instead.
    for (int i = 0; i < 500 && !gameGone; ++i) {
      gameGone = !platform::processAlive(game);
      if (!gameGone) usleep(10000);
    }
    if (!gameGone) platform::terminateProcess(game);
    EXPECT_TRUE(gameGone) << "the game was left running";
    // The fallback of 99 tells a value reset to 0 from one that is missing.
    EXPECT_EQ(readDword(kAppsKey, "ProcessId", 99), 0u);
  }
}

TEST(KrvKill, SetsTheShutdownEventForEveryWaiter) {
  testkit::TestWorld world;
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_TRUE(shutdown);
  // Confirms that the event starts out unsignalled; without this the later checks would prove
  // nothing about the program.
  EXPECT_FALSE(shutdown->wait(0));
  std::string error;
  auto child = platform::ChildProcess::start({KRV_KILL_PROGRAM}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(20000), 0);
  EXPECT_TRUE(shutdown->wait(0));
  EXPECT_TRUE(shutdown->wait(0));  // manual reset: it stays signalled
}

}  // namespace
}  // namespace krv::cabinet
