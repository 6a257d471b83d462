// The real opconsole (headless) on a private bus that goes away while the console is
// open, as when the cabinet stops: the console must end by its own exit path, whatever
// a bus call then reports, and never by an uncaught exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// The console's frames go to the world's folder, named before main (the environment never
// changes once threads run); each case runs in a test process of its own.
const std::string kFrames = krv::testkit::setTestEnvironment("KRV_CONSOLE_FRAMES", krv::testkit::testWorldPath("frames"));

struct busLossCase {
  const char* name;
  bool sigterm;  // SIGTERM after the bus went; else the console finds the loss itself
  int exitCode;
};

void PrintTo(const busLossCase& c, std::ostream* os) { *os << c.name; }

class OpconsoleBusLoss : public ::testing::TestWithParam<busLossCase> {};

TEST_P(OpconsoleBusLoss, EndsByItsOwnExitPath) {
  const busLossCase& c = GetParam();
  const std::string& frames = kFrames;
  krv::input::testing::BusWorld cab;
  ASSERT_TRUE(cab.busOk());
  fs::create_symlink(krv::testkit::buildLibDir() + "/mdi_none.so", cab.world().root() + "/lib/mdi_none.so");
  krv::writeText(krv::kRootKey, "KrvNetInterface", "0.0.0.0");  // no datagram leaves
  krv::writeDword(krv::kRootKey, "ClockOffset", 0);
  krv::writeDword(krv::kRootKey, "ShellState", 0);
  cab.addGame("race");
  // A development PC: the console opens and waits for the operator. Its standard error
  // goes to a file, for what the C++ runtime prints when an exception ends a process.
  const std::string errFile = cab.world().path("opconsole.err");
  std::string error;
  auto console = krv::platform::ChildProcess::start(
      {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", KRV_OPCONSOLE, errFile}, &error);
  ASSERT_NE(console, nullptr) << error;
  ASSERT_TRUE(krv::input::testing::eventually([&] { return fs::exists(frames + "/latest.png"); }, 20000));

  cab.stopBus();
  if (c.sigterm) {
    EXPECT_TRUE(krv::platform::requestClose(console->pid()));
  }
  std::optional<int> code = console->wait(20000);
  if (!code) krv::platform::terminateProcess(console->pid());
  ASSERT_TRUE(code.has_value()) << "opconsole did not end";
  const std::string err = krv::testkit::readFile(errFile);
  EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;  // its exit code could pass for the run's own
  EXPECT_LT(*code, 128) << "a signal ended opconsole\n" << err;
  EXPECT_EQ(*code, c.exitCode) << err;
  std::error_code ec;
  fs::remove_all(frames, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpconsoleBusLoss,
    ::testing::Values(
        // The frame loop's next button poll finds the input server gone before the close
        // request comes: the run ends as a failure (exit code 1, after a pause), and the
        // close request in that pause changes nothing.
        busLossCase{"Sigterm", true, 1},
        // Nobody asks it to close: the same failure, by the console's own path.
        busLossCase{"Left", false, 1}),
    [](const ::testing::TestParamInfo<busLossCase>& info) { return std::string(info.param.name); });

}  // namespace
