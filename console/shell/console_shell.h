// The operator console shell: one run of opconsole, on one thread. It decides whether
// the operator console has to be shown (TEST, a pending error or notice, the
// statistics shortcut, the first run after a boot), shows it until the operator leaves,
// then writes what the cabinet starts next and returns the exit code: 0 = start the
// selection, 1 = nothing can be started now (run the queued programs, then the console
// again).
//
// A run: the link object, start-up steps 1 to 20, the frame loop (cabinet buttons over
// the input server, window events, drawing, the statistics-view timeout, the pages,
// the press-test screen), shutdown, launch preparation. An input server lost while the
// window is open (killed, crashed, hung) is waited for: the bus starts it again, the
// shell puts it back in the modes the run set (raw mode, game volume, full ranges) and
// the frame loop goes on. When the input server stays away for kInputServerReturnMs, or
// it or the link object cannot be reached otherwise, the run logs one line, writes the
// error record so the next run shows it, shows it in its window when one is open, and
// ends with 1 after a pause (kFailurePauseMs), so the start-up procedure retries at a
// calm pace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/menu/button_states.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/console_tree.h"
#include "console/shell/button_mapping.h"
#include "console/shell/console_window.h"
#include "console/shell/disc_watcher.h"
#include "console/shell/game_catalogue.h"
#include "console/shell/shell_motion.h"
#include "platform/clock.h"

class KrvNet;

namespace krv {
class BroadcastSubscription;
namespace input {
class CallError;
class InputClient;
}
}  // namespace krv

namespace krv::console {

class Font;
class menuStack;
class menuStyle;
class menuPage;

// Exit codes.
inline constexpr int kExitStartSelection = 0;
inline constexpr int kExitNothingToStart = 1;

// ShellState bits.
inline constexpr uint32_t kShellBootRun = 0x1;
inline constexpr uint32_t kShellRestartPending = 0x2;
inline constexpr uint32_t kShellEndedByWindowSystem = 0x8;

// RunOpCons bits.
inline constexpr uint32_t kRunOpConsRequest = 0x1;
inline constexpr uint32_t kRunOpConsBothVolumes = 0x4;
inline constexpr uint32_t kRunOpConsService = 0x8;
inline constexpr uint32_t kRunOpConsStatistics = 0x10;

// Timing.
inline constexpr uint32_t kBootSettleMs = 2000;
inline constexpr uint32_t kLinkSettleMs = 1500;
inline constexpr uint32_t kPressTestMs = 5000;
// How often an open console checks that the input server is still in raw mode (a server
// started again after a crash starts in normal mode).
inline constexpr uint32_t kRawModeCheckMs = 500;
// How long an open console waits for a lost input server to come back (the bus starts it
// again at the next call), and how often it asks meanwhile.
inline constexpr uint32_t kInputServerReturnMs = 10000;
inline constexpr uint32_t kInputServerRetryMs = 250;
inline constexpr uint32_t kStatisticsIdleMs = 60000;
inline constexpr uint32_t kResetWindowSeconds = 300;
inline constexpr uint32_t kCalibrationDueSeconds = 3888000;  // 45 days
inline constexpr uint32_t kFailurePauseMs = 2000;
inline constexpr uint32_t kHiddenWaitMs = 100;

// The press-test screen.
inline constexpr const char* kPressTestText = "Press Test to enter Operator Console.";

// Error record codes and texts the shell writes.
inline constexpr const char* kCalibrationOverdueFormat =
    "Motor and Potentiometer Calibration is overdue.\n\nIt has been %d days since the last calibration.\n\n"
    "Please perform the Motor and Potentiometer\nCalibration procedure found in the\nKrvMo Operator Manual.\n";
inline constexpr const char* kUpgradeFailureMessage =
    "Software Upgrade failure.\n\nThe upgrade process was interrupted.\nPlease re-insert your CD and try again.";
inline constexpr const char* kWheelMissingMessage =
    "Force Feedback Wheel was not detected.\n\nPlease check cables, then restart.\n";
// The shell cannot run without the input server or the link object (error numbers
// 11 and 12).
inline constexpr uint32_t kInputServerFailureCode = 0x100000B;
inline constexpr uint32_t kLinkFailureCode = 0x100000C;
inline constexpr const char* kInputServerFailureMessage =
    "Input server failure.\n\nThe Operator Console cannot reach\nthe input server.\n\nPlease restart the cabinet.";
inline constexpr const char* kLinkFailureMessage =
    "Link failure.\n\nThe Operator Console cannot start\nthe link library.\n\nPlease restart the cabinet.";

// What the shell needs from the machine besides the store, the input server and the
// link: the clock, waits, the boot mode, the reboot and the window. The real one is in
// opconsole.cpp; tests bring a scripted one.
// The first run after a boot as the store keeps it: ShellState without the boot bit,
// BootupTime = now and InputInitFlags (1 after a reset), in one transaction, so a crash
// never leaves the bit cleared without the boot time or the other way round.
int storeFirstRunAfterBoot(uint32_t shellState, uint32_t now, bool afterReset);

class shellSystem {
 public:
  virtual ~shellSystem() = default;
  virtual platform::Clock& clock() = 0;
  // The shell's waits (2 s after a boot, 1.5 s for the link, the failure pause).
  virtual void sleepMs(uint32_t ms) = 0;
  // The machine was started in its fail-safe mode.
  virtual bool failSafeBoot() = 0;
  // Restarts the PC at once and waits for it (bounded). False when no restart can come
  // (no restart command, it failed): the run then goes on.
  virtual bool forceReboot() = 0;
  virtual std::unique_ptr<consoleWindow> openWindow(const windowMode& mode) = 0;
  // The mount table the disc watcher reads.
  virtual std::string mountTable() { return kMountTable; }
  // The run passed a milestone ("link object", "start-up", ...); for timing the phases.
  virtual void milestone(const char* name) {}
};

// The parts of other subsystems the shell starts, each optional: the pages of the
// root page's entries, the system setup page (F1), the sound output and mixer, the
// force-feedback wheel, and the per-game option defaults written after an upgrade.
struct shellParts {
  consolePageRegistry pages;
  consolePageBuilder systemSetupPage;
  std::function<void()> reapplyMixerLevels;
  std::function<void(consoleWindow&)> startSound;
  std::function<void()> stopSound;
  std::function<bool()> startWheel;  // true when the wheel started
  std::function<void()> wheelFrame;
  std::function<void()> stopWheel;
  std::function<void()> writeOptionDefaults;
};

class consoleShell {
 public:
  consoleShell(shellSystem& system, const shellParts& parts);
  ~consoleShell();
  consoleShell(const consoleShell&) = delete;
  consoleShell& operator=(const consoleShell&) = delete;

  // One whole run; the exit code.
  int run();

  // The run's state, for the pages (through the context) and for tests watching a run.
  const consoleContext& context() const { return context_; }
  menuStack* stack() const { return stack_.get(); }
  consoleWindow* window() const { return window_.get(); }
  bool pressTestShown() const { return pressTest_; }
  bool bootRun() const { return boot_; }
  bool quitRequested() const { return quit_; }
  const ButtonStates& menuButtons() const { return buttons_; }
  const coinTickTable& coinTicks() const { return coinTicks_; }

 private:
  struct failure {
    uint32_t code;
    const char* message;
    std::string detail;
  };

  // The phases of a run.
  void createLink();
  std::optional<int> startUp();
  void frameLoop();
  bool frame();
  void shutdown();
  void launchPreparation();
  int finish(int exitCode);
  int fail(const failure& f);

  // Steps and pieces.
  void readHardwareConfig();
  void refreshLinkView();
  void reportLinkConflict();
  void openConsole();
  void closeConsole();
  void tearDownWindow();
  void pollCabinetButtons();
  void requestConsole(bool fromTest, bool bothVolumes);
  void setJoyRanges();
  void applyConsoleModes();
  void keepRawMode();
  void waitForInputServer(const input::CallError& lost);
  void handleKey(const windowEvent& event);
  void drawPressTest();
  void drawFailure(const char* message);
  void drawScreenText(const char* text, const Rect& box, unsigned format);
  void endPressTest();
  void drainWindowSystemMessages();
  void waitUntilSincePressTest(uint32_t ms);
  bool errorOrNoticePending() const;
  void setShellStateBit(uint32_t bit);

  shellSystem& system_;
  const shellParts& parts_;
  platform::Clock& clock_;
  consoleContext context_;

  // Run state.
  uint32_t startTick_ = 0;
  uint32_t idleSince_ = 0;
  bool boot_ = false;
  bool quit_ = false;
  bool visible_ = false;
  bool windowNeeded_ = true;
  bool windowClosed_ = false;
  int exitCode_ = kExitStartSelection;
  uint32_t vendorId_ = 0;
  std::string motionDrv_;
  int wantedDepth_ = 0;
  coinTickTable coinTicks_{};
  ButtonStates buttons_;
  cabinetButtonPoll poll_;
  bool pressTest_ = false;
  uint32_t pressTestTick_ = 0;
  uint32_t rawModeCheckTick_ = 0;
  bool wheelRunning_ = false;
  bool f1Missing_ = false;
  std::unique_ptr<Font> pressTestFont_;

  // Resources, created in this order and released in reverse.
  std::unique_ptr<KrvNet> link_;
  std::unique_ptr<consoleWindow> window_;
  std::unique_ptr<BroadcastSubscription> coins_;
  std::unique_ptr<discWatcher> disc_;
  std::unique_ptr<input::InputClient> input_;
  shellMotion motion_;
  gameCatalogue catalogue_;
  std::unique_ptr<menuStyle> style_;
  std::unique_ptr<menuStack> stack_;
  menuPage* setupPage_ = nullptr;
};

}  // namespace krv::console
