// opconsole: the operator console shell the cabinet's start-up procedure runs between
// games. No command-line arguments; the exit code tells the procedure what to do next
// (0 start the selection written under Software\Korvane\Apps, 1 run the queued programs).
//
// The window: full screen on a cabinet (HardwareVersion nonzero), a window on a
// development PC. With KRV_CONSOLE_FRAMES=<folder> the console draws off screen and
// writes its frames as PNG files there instead (no screen needed).
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/command_line.h"
#include "common/restart.h"
#include "common/settings.h"
#include "console/pages/games/game_pages.h"
#include "console/pages/service/service_pages.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "console/shell/console_shell.h"
#include "console/shell/headless_console_window.h"
#include "console/shell/sdl_console_window.h"
#include "console/wheel/force_feedback_wheel.h"
#include "console/wheel/sdl_wheel_device.h"
#include "platform/debug_out.h"
#include "platform/process.h"

namespace {

// How long a fail-safe start waits for the restart it asked for.
constexpr uint32_t kRestartWaitMs = 60000;

using namespace krv::console;

class linuxShellSystem final : public shellSystem {
 public:
  krv::platform::Clock& clock() override { return krv::platform::systemClock(); }
  void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool failSafeBoot() override { return krv::platform::failSafeBoot(); }
  bool forceReboot() override {
    if (!krv::restartPc("fail-safe start")) return false;
    // The restart ends this process; one that does not come within the wait is not
    // waited for longer (the start-up procedure runs the console again).
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestartWaitMs));
    krv::platform::debugOut("opconsole: the PC has not restarted after %u s", kRestartWaitMs / 1000);
    return true;
  }
  std::unique_ptr<consoleWindow> openWindow(const windowMode& mode) override {
    if (const char* frames = std::getenv("KRV_CONSOLE_FRAMES"); frames && *frames)
      return std::make_unique<headlessConsoleWindow>(frames);
    return std::make_unique<sdlConsoleWindow>(mode);
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The operator console the cabinet's start-up procedure runs between games. It ends with 0\n"
               "after writing the selection under Software\\Korvane\\Apps, or 1 when the queued\n"
               "RunOnce entries are to run.",
               "opconsole"};
  app.footer("Environment: KRV_CONSOLE_FRAMES=FOLDER draws off screen and writes PNG frames there;\n"
             "KRV_BUS, KRV_SETTINGS, KRV_EVENTS as for every program.");
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;
  try {
    linuxShellSystem system;
    forceFeedbackWheel wheel(makeSdlWheelDevice);
    shellParts parts;
    registerGamePages(parts.pages);
    parts.writeOptionDefaults = writeOptionDefaults;
    // Volume, link, upgrade and debug pages, with the sound output and the card's mixer.
    servicePageHardware service(system.mountTable());
    registerServicePages(parts.pages, service.parts());
    parts.reapplyMixerLevels = [&service] { service.reapplyMixerLevels(); };
    parts.startSound = [&service](consoleWindow&) { service.startSound(); };
    parts.stopSound = [&service] { service.stopSound(); };
    // Input and motion diagnostics in the console tree, system setup on F1, the wheel.
    registerDiagnosticPages(parts.pages, &wheel);
    parts.systemSetupPage = buildSystemSetupPage;
    const consoleShell* running = nullptr;
    attachWheel(wheel, [&running] { return running && running->bootRun(); }, parts.startWheel, parts.wheelFrame,
                parts.stopWheel);
    consoleShell shell(system, parts);
    running = &shell;
    return shell.run();
  } catch (const std::exception& e) {
    krv::platform::debugOut("opconsole: ended by an unexpected failure: %s", e.what());
  }
  return kExitNothingToStart;
}
