// The whole cabinet cycle with the real programs: krvcabinet runs the real opconsole
// (headless, frames as PNG files), which talks to the real input server on a private
// bus and writes the selection; krvcabinet then starts the game from its record (a
// stand-in that logs its command line), and the console again.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "input/client/input_client.h"
#include "platform/process.h"
#include "input/server/tests/bus_world.h"

namespace {

namespace fs = std::filesystem;

// The console's frames go to the world's folder, named before main (the environment never
// changes once threads run).
const std::string kFrames = krv::testkit::setTestEnvironment("KRV_CONSOLE_FRAMES", krv::testkit::testWorldPath("frames"));

TEST(OpconsoleEndToEnd, FreshInstallWithOneGameGoesFromStartUpToTheGameAndBack) {
  krv::input::testing::BusWorld cab;
  ASSERT_TRUE(cab.busOk());
  krv::testkit::TestWorld& world = cab.world();
  fs::create_symlink(krv::testkit::buildLibDir() + "/mdi_none.so", world.root() + "/lib/mdi_none.so");
  krv::writeText(krv::kRootKey, "KrvNetInterface", "0.0.0.0");  // no datagram leaves
  krv::writeDword(krv::kRootKey, "HardwareVersion", 1);
  krv::writeDword(krv::kRootKey, "ClockOffset", 0);
  const std::string log = world.path("started.txt");
  krv::writeText("Software\\Korvane\\Apps\\race", "name", "Road Race");
  krv::writeText("Software\\Korvane\\Apps\\race", "launchGame", std::string(KRV_STANDIN) + " " + log + " game --level 3");
  krv::writeDword("Software\\Korvane\\Apps\\race", "launchPriority", 1);

  // Two console runs: the first after the start shows the press-test screen for 5 s.
  // No console named: krvcabinet runs the opconsole beside it.
  ASSERT_EQ(fs::path(KRV_CABINET_PROGRAM).parent_path(), fs::path(KRV_OPCONSOLE).parent_path());
  krv::testkit::ProgramRun r = krv::testkit::runProgram(
      "/usr/bin/timeout", {"-k", "5", "120", KRV_CABINET_PROGRAM, "--runs", "2", "--retry-delay", "0"}, world.dir());
  EXPECT_EQ(r.status, 0) << r.err;

  std::vector<std::string> started = krv::testkit::readLines(log);
  ASSERT_EQ(started.size(), 2u) << r.err;
  for (const std::string& line : started) {
    EXPECT_EQ(line.rfind("game ", 0), 0u) << line;
    EXPECT_NE(line.find(" args=--level|3"), std::string::npos) << line;
    EXPECT_NE(line.find(" ShellState=0 "), std::string::npos) << line;  // the boot bit was taken
  }
  EXPECT_EQ(krv::readText("Software\\Korvane\\Apps", nullptr, ""), "race");
  EXPECT_EQ(krv::readDword("Software\\Korvane\\Apps", "ProcessId", 9), 0u);
  EXPECT_NE(r.err.find("krvcabinet: console: started \"" KRV_OPCONSOLE "\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("krvcabinet: race: started"), std::string::npos) << r.err;
  // The press-test screen was drawn and written.
  EXPECT_TRUE(fs::exists(kFrames + "/frame-0000.png"));
  EXPECT_TRUE(fs::exists(kFrames + "/latest.png"));
}

// SIGTERM (a close request, or the system stopping), SIGINT (Ctrl-C) and SIGHUP (the
// terminal went away) end the run as closing the window does: no selection, ShellState
// bit 0x8, the input server back in normal mode (in raw mode it credits no coin). Each
// case runs in a test process of its own, so its frames folder holds only its frames.
void signalEndsTheRunAsClosingTheWindowDoes(int signal) {
  SCOPED_TRACE(signal);
  krv::input::testing::BusWorld cab;
  ASSERT_TRUE(cab.busOk());
  fs::create_symlink(krv::testkit::buildLibDir() + "/mdi_none.so", cab.world().root() + "/lib/mdi_none.so");
  krv::writeText(krv::kRootKey, "KrvNetInterface", "0.0.0.0");
  krv::writeDword(krv::kRootKey, "ClockOffset", 0);
  krv::writeDword(krv::kRootKey, "ShellState", 0);
  krv::writeText("Software\\Korvane\\Apps\\race", "launchGame", "C:\\Games\\race\\race.exe");
  // A development PC: the console opens and waits for the operator.
  std::string error;
  auto console = krv::platform::ChildProcess::start({KRV_OPCONSOLE}, &error);
  ASSERT_NE(console, nullptr) << error;
  EXPECT_TRUE(krv::input::testing::eventually([&] { return fs::exists(kFrames + "/latest.png"); }, 20000));
  krv::input::InputClient client;
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 0);  // raw mode while the console is open
  EXPECT_EQ(kill(console->pid(), signal), 0);
  std::optional<int> code = console->wait(10000);
  if (!code) krv::platform::terminateProcess(console->pid());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(krv::readText("Software\\Korvane\\Apps", nullptr, ""), "");
  EXPECT_EQ(krv::readDword(krv::kRootKey, "ShellState", 0), 0x8u);
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
}

TEST(OpconsoleEndToEnd, SigtermEndsTheRunAsClosingTheWindowDoes) { signalEndsTheRunAsClosingTheWindowDoes(SIGTERM); }
TEST(OpconsoleEndToEnd, CtrlCEndsTheRunAsClosingTheWindowDoes) { signalEndsTheRunAsClosingTheWindowDoes(SIGINT); }
TEST(OpconsoleEndToEnd, HangupEndsTheRunAsClosingTheWindowDoes) { signalEndsTheRunAsClosingTheWindowDoes(SIGHUP); }

}  // namespace
