// The real opconsole on a Wayland compositor (weston's headless backend, under
// run_with_weston.sh): its pages reach the compositor's output, and no GL stack is
// loaded to show them.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/settings.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"
#include "screen_capture.h"

namespace {

namespace fs = std::filesystem;

bool anyLight(const krv::console::testing::ScreenCapture& screen) {
  for (const krv::console::Rgb& p : screen.pixels)
    if (p.r > 32 || p.g > 32 || p.b > 32) return true;
  return false;
}

TEST(OpconsoleOnWayland, ShowsItsPagesWithoutLoadingGl) {
  if (!krv::console::testing::onWayland()) GTEST_SKIP() << "no Wayland display of its own (run_with_weston.sh)";
  krv::input::testing::BusWorld cab;
  ASSERT_TRUE(cab.busOk());
  fs::create_symlink(krv::testkit::buildLibDir() + "/mdi_none.so", cab.world().root() + "/lib/mdi_none.so");
  krv::writeText(krv::kRootKey, "KrvNetInterface", "0.0.0.0");
  krv::writeDword(krv::kRootKey, "ClockOffset", 0);
  krv::writeDword(krv::kRootKey, "ShellState", 0);
  krv::writeText("Software\\Korvane\\Apps\\race", "launchGame", "C:\\Games\\race\\race.exe");
  // A development PC: the console opens its window and waits for the operator.
  std::string error;
  auto console = krv::platform::ChildProcess::start({KRV_OPCONSOLE}, &error);
  ASSERT_NE(console, nullptr) << error;
  krv::console::testing::ScreenCapture screen;
  EXPECT_TRUE(krv::input::testing::eventually(
      [&] {
        screen = krv::console::testing::captureWaylandScreen(cab.world().dir());
        return screen.ok() && anyLight(screen);
      },
      20000))
      << "the compositor's output stays dark: " << screen.error;
  std::ifstream maps("/proc/" + std::to_string(console->pid()) + "/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* gl : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium"})
      EXPECT_EQ(line.find(gl), std::string::npos) << "loaded: " << line;
  EXPECT_EQ(kill(console->pid(), SIGTERM), 0);  // our own child
  std::optional<int> code = console->wait(10000);
  if (!code) krv::platform::terminateProcess(console->pid());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
