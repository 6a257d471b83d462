/*
 * Checks how child programs are started, waited for, signalled and read from, along with the
 * reboot request and the fail-safe boot check built around them. Many tests launch the small
 * helper program named by KRV_PROCESS_HELPER, which exits with a given code, sleeps, or writes
 * what it received to a file. Such a file is read after the child has ended, so its content is
 * complete. Files go into a TestWorld folder, and log lines are caught by a DebugCapture that must
 * exist before the call under test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/test_world.h"
#include "platform/debug_out.h"
#include "platform/process.h"

using krv::platform::ChildProcess;
using krv::platform::DebugCapture;
using krv::platform::runCollectingOutput;
using krv::platform::splitCommandLine;
using krv::testkit::TestWorld;

namespace {

// Puts the helper's path in front of the arguments, so callers pass only its command words. A
// failed start is recorded with its error text and gives a null pointer, which is why callers
// assert the result before using it.
std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& cwd = {}) {
  args.insert(args.begin(), KRV_PROCESS_HELPER);
  std::string error;
  auto child = ChildProcess::start(args, &error, cwd);
  EXPECT_TRUE(child) << error;
  return child;
}

// A file that cannot be opened reads as an empty string, so a missing output file shows up as a
// failed comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Quotes group text without ending a word: a"b c"d becomes the single word ab cd, and "" on its
// own yields an empty word. A quote left open runs to the end of the line. Shell characters such
// as $, ; and | are ordinary text.
TEST(SplitCommandLine, BlanksSeparateQuotesGroupBackslashesStay) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  -a   -b ", {"prog", "-a", "-b"}},
      {"prog\t-test", {"prog", "-test"}},
      {"\"/opt/my games/run\" -x", {"/opt/my games/run", "-x"}},
      {"prog \"two words\" three", {"prog", "two words", "three"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"C:\\Korvane\\KrvKill.exe", {"C:\\Korvane\\KrvKill.exe"}},
      {"prog C:\\dir\\ \\\\server", {"prog", "C:\\dir\\", "\\\\server"}},
      {"prog \"unterminated quote", {"prog", "unterminated quote"}},
      {"prog $HOME;rm -rf x|y", {"prog", "$HOME;rm", "-rf", "x|y"}},
  };
  for (auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

TEST(ChildProcess, WaitGivesTheChildsExitCode) {
  // 255 is the largest code an exit status can carry, as only its low 8 bits reach the parent.
  for (int code : {0, 1, 3, 255}) {
    auto child = start({"exit", std::to_string(code)});
    ASSERT_TRUE(child);
    EXPECT_GT(child->pid(), 0);
    EXPECT_EQ(child->wait(), code);
    EXPECT_EQ(child->wait(0), code);  // known from then on
  }
}

TEST(ChildProcess, AMissingProgramIsReportedNotStarted) {
  TestWorld world;
  std::string error;
  EXPECT_FALSE(ChildProcess::start({world.path("no-such-program")}, &error));
  EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
  EXPECT_FALSE(ChildProcess::start({"krv-no-such-program-on-path"}, &error));
  EXPECT_NE(error.find("krv-no-such-program-on-path"), std::string::npos) << error;
  EXPECT_FALSE(ChildProcess::start({}, &error));
  // The program exists here, so the error has to name the directory instead.
  EXPECT_FALSE(ChildProcess::start({KRV_PROCESS_HELPER}, &error, world.path("no-such-dir")));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
}

TEST(ChildProcess, ArgumentsReachTheProgramWithoutAShell) {
  TestWorld world;
  std::string out = world.path("args.txt");
  auto child = start({"args", out, "$HOME;echo hi", "a b", "*"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  // A shell would have expanded $HOME and *, and split at the semicolon; one unchanged line per
  // argument shows that none was involved.
  EXPECT_EQ(readFile(out), "$HOME;echo hi\na b\n*\n");
}

TEST(ChildProcess, StartsInTheGivenWorkingDirectory) {
  TestWorld world;
  std::string out = world.path("pwd.txt");
  auto child = start({"pwd", out}, world.root());
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  // Both sides are made canonical because getcwd reports a path with symbolic links resolved,
  // while the world's root may be reached through one.
  EXPECT_EQ(std::filesystem::canonical(readFile(out)), std::filesystem::canonical(world.root()));
}

TEST(ChildProcess, ProgramsAreFoundOnThePath) {
  std::string error;
  auto child = ChildProcess::start({"true"}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, WaitTimesOutWhileTheChildRuns) {
  auto child = start({"sleep"});
  ASSERT_TRUE(child);
  // An expired wait gives nullopt and leaves the child running and the object usable, so the later
  // wait still collects the end.
  EXPECT_EQ(child->wait(20), std::nullopt);
  EXPECT_TRUE(krv::platform::processAlive(child->pid()));
  EXPECT_TRUE(krv::platform::terminateProcess(child->pid()));
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST(ChildProcess, CloseRequestIsSigtermAndTerminateIsSigkill) {
  struct Case {
    bool (*signal)(int);
    int code;
  } cases[] = {{krv::platform::requestClose, 128 + SIGTERM}, {krv::platform::terminateProcess, 128 + SIGKILL}};
  for (auto& c : cases) {
    auto child = start({"sleep"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(c.signal(child->pid()));
    // The wait must come before the two checks below: an ended child that has not been reaped
    // still exists for kill, and its pid would look alive.
    EXPECT_EQ(child->wait(10000), c.code);
    EXPECT_FALSE(krv::platform::processAlive(child->pid()));
    EXPECT_FALSE(c.signal(child->pid()));  // no such process any more
  }
}

TEST(ChildProcess, NoSignalEverReachesAProcessGroup) {
  // To kill(), 0 means the caller's own group, -1 every process it may signal, and another
  // negative number the group of that id. Passing these on would hit the test run itself, so they
  // have to be refused.
  for (int pid : {0, -1, -getpgrp()}) {
    EXPECT_FALSE(krv::platform::requestClose(pid)) << pid;
    EXPECT_FALSE(krv::platform::terminateProcess(pid)) << pid;
    EXPECT_FALSE(krv::platform::processAlive(pid)) << pid;
  }
  EXPECT_EQ(krv::platform::currentProcessId(), int(getpid()));
  EXPECT_TRUE(krv::platform::processAlive(krv::platform::currentProcessId()));
}

TEST(RequestReboot, WithoutACommandOnlyLogs) {
  DebugCapture log;
  EXPECT_TRUE(krv::platform::requestReboot(""));
  EXPECT_TRUE(log.contains("reboot requested"));
}

TEST(RequestReboot, RunsTheCommandSplitIntoArguments) {
  TestWorld world;
  DebugCapture log;
  std::string marker = world.path("rebooted");
  // The command is split at blanks, so this relies on the helper's path and the marker path
  // containing none. The marker can be read straight afterwards because the request returns once
  // the command has ended.
  EXPECT_TRUE(krv::platform::requestReboot(std::string(KRV_PROCESS_HELPER) + " args " + marker + " now"));
  EXPECT_EQ(readFile(marker), "now\n");
  EXPECT_FALSE(krv::platform::requestReboot(world.path("no-reboot-tool")));
  EXPECT_TRUE(log.contains("reboot command failed"));
}

TEST(RequestReboot, ACommandThatFailsIsNoRestart) {
  DebugCapture log;
  // The command starts properly but exits with 1, which counts as a failure just as a command that
  // cannot start does.
  EXPECT_FALSE(krv::platform::requestReboot(std::string(KRV_PROCESS_HELPER) + " exit 1"));
  EXPECT_TRUE(log.contains("ended with code 1"));
}

// Words match whole and at any position: singleuser and norescue do not count, and the newline
// after single is not part of the word.
TEST(FailSafeBoot, RecognisesTheRescueWordsOnTheKernelCommandLine) {
  TestWorld world;
  struct Case {
    const char* cmdline;
    bool failSafe;
  } cases[] = {
      {"BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro quiet\n", false},
      {"BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro single\n", true},
      {"ro rescue", true},
      {"emergency ro", true},
      {"ro singleuser norescue", false},
      {"", false},
  };
  std::string path = world.path("cmdline");
  for (auto& c : cases) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // case is fully written before it is read.
    std::ofstream(path) << c.cmdline;
    EXPECT_EQ(krv::platform::failSafeBoot(path), c.failSafe) << c.cmdline;
  }
  EXPECT_FALSE(krv::platform::failSafeBoot(world.path("absent")));
}

TEST(RunCollectingOutput, GivesTheProgramsOutputAndExitCodeWithoutAShell) {
  std::string out, error;
  auto code = runCollectingOutput({"/bin/sh", "-c", "printf 'a b\\n'; printf 'x' >&2; exit 4"}, out, &error, 10000);
  ASSERT_TRUE(code) << error;
  EXPECT_EQ(*code, 4);
  EXPECT_EQ(out, "a b\n") << "standard output only";
  // Arguments are passed as they are: no shell sees "$(...)".
  code = runCollectingOutput({"/bin/echo", "$(id)"}, out, &error, 10000);
  ASSERT_TRUE(code);
  EXPECT_EQ(out, "$(id)\n");
}

TEST(RunCollectingOutput, OutputBeyondTheLimitIsDroppedAndASlowProgramIsEnded) {
  std::string out, error;
  // 100000 bytes are more than a Linux pipe holds by default (64 KiB), so a reader that stopped at
  // 1000 would leave head blocked until the time limit. Exit code 0 with 1000 bytes kept shows
  // that the surplus was read and dropped.
  auto code = runCollectingOutput({"/bin/sh", "-c", "head -c 100000 /dev/zero"}, out, &error, 10000, 1000);
  ASSERT_TRUE(code) << error;
  EXPECT_EQ(*code, 0) << "the rest is read, so the program is not blocked";
  EXPECT_EQ(out.size(), 1000u);
  // A time limit and a failed start both give no exit code; the error text tells them apart.
  EXPECT_FALSE(runCollectingOutput({"/bin/sleep", "30"}, out, &error, 200));
  EXPECT_NE(error.find("did not end"), std::string::npos) << error;
  EXPECT_FALSE(runCollectingOutput({"/nonexistent/program"}, out, &error, 1000));
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
}
