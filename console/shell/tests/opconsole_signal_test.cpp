// The real opconsole (headless) when its quit signal lands inside a bus call's wait: strace
// delivers SIGHUP on entering the K-th poll of the console's main thread, for a sweep of
// K through the start-up's input-server calls. The signal is the quit request and nothing
// else: the call gets its reply, the console closes by its normal path, and no "Input
// server failure" is left for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kFrames = krv::testkit::setTestEnvironment("KRV_CONSOLE_FRAMES", krv::testkit::testWorldPath("frames"));

class OpconsoleQuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(OpconsoleQuitSignal, ASignalDuringABusCallIsTheQuitRequestOnly) {
  const int k = GetParam();
  krv::input::testing::BusWorld cab;
  if (krv::testkit::runProgram("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}, cab.world().dir()).status != 0)
    GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  ASSERT_TRUE(cab.busOk());
  fs::create_symlink(krv::testkit::buildLibDir() + "/mdi_none.so", cab.world().root() + "/lib/mdi_none.so");
  krv::writeText(krv::kRootKey, "KrvNetInterface", "0.0.0.0");  // no datagram leaves
  krv::writeDword(krv::kRootKey, "ClockOffset", 0);
  krv::writeDword(krv::kRootKey, "ShellState", 0);
  cab.addGame("race");
  // Started before the console, so the console's calls are plain calls, not activations.
  {
    krv::input::InputClient warm;
    warm.Ping();
  }
  const std::string errFile = cab.world().path("opconsole.err");
  const std::string inject = "inject=poll,ppoll:signal=SIGHUP:when=" + std::to_string(k);
  std::string error;
  auto console = krv::platform::ChildProcess::start(
      {"/bin/sh", "-c",
       // LeakSanitizer cannot run under ptrace; the sanitizer build's other checks stay on.
       "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
       "exec strace -qq -o /dev/null -e trace=poll,ppoll -e \"$2\" \"$0\" 2>\"$1\"",
       KRV_OPCONSOLE, errFile, inject},
      &error);
  ASSERT_NE(console, nullptr) << error;
  std::optional<int> code = console->wait(30000);
  if (!code) krv::platform::terminateProcess(console->pid());
  ASSERT_TRUE(code.has_value()) << "opconsole did not end";
  const std::string err = krv::testkit::readFile(errFile);
  EXPECT_EQ(*code, 0) << err;
  std::string message;
  EXPECT_NE(krv::getError(&message), 0x100000Bu) << "an Input server failure was recorded\n" << err;
  EXPECT_EQ(err.find("cannot be reached"), std::string::npos) << err;
  std::error_code ec;
  fs::remove_all(kFrames, ec);
}

// The main thread's polls, from the first input-server call of the start-up on.
INSTANTIATE_TEST_SUITE_P(Poll, OpconsoleQuitSignal, ::testing::Values(1, 2, 3, 5, 8, 12, 20, 30));

}  // namespace
