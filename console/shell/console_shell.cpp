#include "console/shell/console_shell.h"

#include <cstdio>
#include <exception>

#include "common/broadcast.h"
#include "common/error_record.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "console/display/font.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/shell/link_view.h"
#include "input/client/input_client.h"
#include "link/krv_net.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace krv::console {

namespace {

constexpr const char* kLogKey = "Software\\Korvane\\Log";
constexpr const char* kDefaultMotionDrv = "C:\\Korvane\\motionDrv.dll";
constexpr const char* kNullMotionDriver = "mdi_none";
constexpr const char* kLinkGameId = "OPCON";

// The press-test screen: the fixed-width face, grey on black, centred in this box.
constexpr Rect kPressTestBox{20, 400, 619, 420};
constexpr Rgb kPressTestColor = rgb(127, 127, 127);
const FontSpec kPressTestFont{"Terminal", 14, 400, true};
// Where a failure that ends the run is shown while the run pauses (the console cannot
// show its error page without the input server).
constexpr Rect kFailureBox{20, 140, 619, 340};

std::optional<uint32_t> readStoredDword(const char* name) {
  SettingValue stored;
  if (readSettingValue(kRootKey, name, stored) != kSettingsOk || stored.type != kSettingDword) return std::nullopt;
  return stored.dword;
}

void writeFloatText(const char* name, float value) { writeSetting(kRootKey, name, "%1.2f", &value); }

// A call that failed because the server went away (no reply, nobody owns its name) or
// did not answer within the bound, as opposed to one the server refused.
bool inputServerLost(const input::CallError& e) {
  return e.code() == input::kResultUnreachable || e.code() == input::kResultTimeout;
}

}  // namespace

int storeFirstRunAfterBoot(uint32_t shellState, uint32_t now, bool afterReset) {
  const std::vector<SettingsChange> changes = {dwordChange(kRootKey, "ShellState", shellState & ~kShellBootRun),
                                               dwordChange(kRootKey, "BootupTime", now),
                                               dwordChange(kRootKey, "InputInitFlags", afterReset ? 1 : 0)};
  const int rc = applySettingsChanges(changes, nullptr);
  if (rc != kSettingsOk) platform::debugOut("opconsole: the first run after the boot cannot be stored (error %d)", rc);
  return rc;
}

consoleShell::consoleShell(shellSystem& system, const shellParts& parts)
    : system_(system), parts_(parts), clock_(system.clock()) {
  context_.pages = &parts_.pages;
  context_.coinTicks = &coinTicks_;
  context_.linkConflict = true;  // until the first refresh of the link view
  context_.refreshLinkView = [this] { refreshLinkView(); };  // the link page renews it every frame
}

consoleShell::~consoleShell() = default;

// ---- the run

int consoleShell::run() {
  try {
    createLink();
    system_.milestone("link object");
    if (std::optional<int> early = startUp()) return finish(*early);
    system_.milestone("start-up");
    if (windowNeeded_) {
      frameLoop();
      system_.milestone("console");
      shutdown();
      system_.milestone("shutdown");
    }
  } catch (const input::CallError& e) {
    return fail({kInputServerFailureCode, kInputServerFailureMessage,
                 "the input server cannot be reached (" + e.errorName() + ": " + e.what() + ")"});
  } catch (const failure& f) {
    return fail(f);
  }
  launchPreparation();
  system_.milestone("launch preparation");
  return finish(exitCode_);
}

void consoleShell::createLink() {
  try {
    link_ = std::make_unique<KrvNet>();
  } catch (const std::exception& e) {
    throw failure{kLinkFailureCode, kLinkFailureMessage, std::string("the link object cannot be created (") + e.what() + ")"};
  }
  context_.linkObject = link_.get();
  link_->SetGame(kLinkGameId);
  refreshLinkView();
}

std::optional<int> consoleShell::startUp() {
  // 1. Start tick, process ids, coin ticks, hardware version.
  startTick_ = idleSince_ = clock_.tickMs();
  writeDword(kAppsKey, "ProcessId", 0);
  writeDword(kAppsKey, "LaunchProcessId", 0);
  coinTicks_.fill(0);
  context_.hardwareVersion = readDword(kRootKey, "HardwareVersion", 0);
  const bool cabinet = context_.hardwareVersion != 0;

  // 2. A start in the fail-safe mode is counted and restarted at once.
  if (system_.failSafeBoot()) {
    incrementCounter("SafeModeResets");
    flushSettings();
    platform::debugOut("opconsole: started in the fail-safe mode; restarting the PC");
    if (system_.forceReboot()) return kExitNothingToStart;  // the restart did not come in time
    platform::debugOut("opconsole: the PC cannot restart; going on in the fail-safe mode");
  }

  // 3. The screen mode the window asks for on a cabinet: 640 x 480 at BitDepth.
  if (cabinet) wantedDepth_ = int(readDword(kRootKey, "BitDepth", 32));

  // 4. The first run after a boot.
  if (std::optional<uint32_t> state = readStoredDword("ShellState"); state && (*state & kShellBootRun)) {
    boot_ = true;
    const uint32_t now = clock_.secondsSince1970();
    std::optional<uint32_t> resetTime = readStoredDword("ResetTime");
    const bool afterReset = resetTime && int64_t(now) - int64_t(*resetTime) < kResetWindowSeconds;
    storeFirstRunAfterBoot(*state, now, afterReset);
    system_.sleepMs(kBootSettleMs);
  }

  // 5. Hardware configuration.
  readHardwareConfig();

  system_.milestone("start-up 1-5");
  // 6. Something must be playable; else the operator is told.
  {
    gameCatalogue games = buildCatalogue();
    checkAvailability(games);
  }

  system_.milestone("start-up 6 game check");
  // 7. Link conflict and the statistics shortcut, not on the first run after a boot.
  if (!boot_) {
    if (context_.linkConflict) setError(kErrorFlagError, kLinkConflictMessage);
    if (std::optional<uint32_t> request = readStoredDword("RunOpCons"); request && (*request & kRunOpConsStatistics)) {
      context_.statisticsView = true;
      writeDword(kRootKey, "RunOpCons", *request & ~kRunOpConsStatistics);
    }
  }

  // 8. The motor calibration reminder.
  if (context_.motionPresent && !errorOrNoticePending()) {
    const uint32_t now = clock_.secondsSince1970();
    if (std::optional<uint32_t> checked = readStoredDword("MotionCheckTime"); !checked) {
      writeDword(kRootKey, "MotionCheckTime", now);
      writeFloatText("MotionScale", 1.0f);
    } else if (int64_t(now) - int64_t(*checked) > kCalibrationDueSeconds) {
      char message[512];
      std::snprintf(message, sizeof message, kCalibrationOverdueFormat, int((int64_t(now) - int64_t(*checked)) / 86400));
      setError(kErrorFlagNotice, message);
      writeFloatText("MotionScale", 0.5f);
    }
  }

  // 9. The result of an upgrade.
  if (std::optional<uint32_t> upgrade = readStoredDword("UpgradeState"); upgrade && *upgrade != 0) {
    context_.afterUpgrade = true;
    if (*upgrade == 2) setError(kErrorFlagError, kUpgradeFailureMessage);
    writeDword(kRootKey, "UpgradeState", 0);
  }

  // 10. Developer cabinet.
  context_.developer = readDword(kRootKey, "_KrvDev", 0) != 0;

  // 11. The mixer levels come back after a boot or an upgrade.
  if ((boot_ || context_.afterUpgrade) && cabinet && parts_.reapplyMixerLevels) parts_.reapplyMixerLevels();

  // 12. Does the console have to be shown?
  if (std::optional<uint32_t> request = readStoredDword("RunOpCons"); request && *request != 0) {
    context_.extendedAccess = (*request & (kRunOpConsBothVolumes | kRunOpConsService)) != 0;
    context_.consoleRequested = true;
    context_.statisticsView = false;
  } else if (!context_.statisticsView && !cabinet) {
    context_.consoleRequested = true;  // a development PC always shows the console
  } else if (!context_.consoleRequested && !boot_ && !context_.statisticsView && !errorOrNoticePending()) {
    windowNeeded_ = false;
    return std::nullopt;
  }

  // 13. The window, the coin messages, the disc root.
  window_ = system_.openWindow(windowMode{cabinet, wantedDepth_});
  visible_ = window_->visible();
  coins_ = BroadcastSubscription::create();
  context_.discRoot = discRootFromSetupPath(readText(kRootKey, "SetupPath", "D:\\"));
  context_.discFolder = platform::mapPath(context_.discRoot, installRoot());
  disc_ = std::make_unique<discWatcher>(context_.discFolder, clock_, system_.mountTable());

  // 14. The input server (started by the bus when it is not running).
  input_ = std::make_unique<input::InputClient>();
  input_->ServiceGetJoyCalibrationMode();  // reaches the server now, starting it if needed
  context_.input = input_.get();
  if (cabinet && (readDword(kRootKey, "ShellState", 0) & kShellRestartPending)) {
    // A restart of the PC is pending: nothing is shown.
    context_.input = nullptr;
    input_.reset();
    tearDownWindow();
    return kExitNothingToStart;
  }

  // 15. The configuration again (the server may have changed it).
  readHardwareConfig();

  // 16. Raw mode for an operator; game volume; full axis ranges.
  applyConsoleModes();

  // 17. The buttons as they are now become the previous state.
  buttons_ = ButtonStates{};
  pollCabinetButtons();

  // 18. Sound output and the force-feedback wheel.
  if (parts_.startSound) parts_.startSound(*window_);
  if (parts_.startWheel) {
    wheelRunning_ = parts_.startWheel();
    if (wheelRunning_ && context_.controlType == 0) {
      context_.controlType = 1;
      writeDword(kRootKey, "ControlType", 1);
    } else if (!wheelRunning_ && context_.controlType == 1 && cabinet && !errorOrNoticePending()) {
      setError(kErrorFlagNotice, kWheelMissingMessage);
    }
  }

  // 19. The motion driver.
  motion_.start();
  context_.motion = motion_.binding();

  // 20. The press-test screen, or the console.
  if (boot_ && !context_.consoleRequested) {
    pressTest_ = true;
    pressTestTick_ = clock_.tickMs();
  } else {
    if (boot_ || context_.afterUpgrade) {
      system_.sleepMs(kLinkSettleMs);
      refreshLinkView();
    }
    openConsole();
  }
  return std::nullopt;
}

// A server lost in a frame (a call without a reply because the server died, or none
// within the bound) is waited for, and the loop goes on with the next frame; any other
// failure of a call ends the run.
void consoleShell::frameLoop() {
  for (;;) {
    try {
      if (!frame()) return;
    } catch (const input::CallError& e) {
      if (!inputServerLost(e)) throw;
      waitForInputServer(e);
    }
  }
}

// One pass of the frame loop; false when the loop is left.
bool consoleShell::frame() {
  // 1-2. This frame's buttons.
  keepHeldBits(buttons_);
  pollCabinetButtons();
  keepRawMode();

  // 3. Window-system messages: coins, discs, keys, visibility, the end.
  drainWindowSystemMessages();
  windowEvent event;
  while (window_->nextEvent(event)) {
    if (event.kind == windowEvent::Kind::kQuit ||
        (event.kind == windowEvent::Kind::kKeyDown && event.key == consoleKey::kEscape && !event.repeat &&
         context_.hardwareVersion == 0)) {
      // The window is closed: it tears down as it goes, then the run ends.
      tearDownWindow();
      quit_ = true;
      setShellStateBit(kShellEndedByWindowSystem);
      return false;
    }
    if (event.kind == windowEvent::Kind::kVisibility) visible_ = event.visible;
    if (event.kind == windowEvent::Kind::kKeyDown || event.kind == windowEvent::Kind::kKeyUp) handleKey(event);
  }

  // The motion driver, once the motion server has let the platform come to rest.
  motion_.poll();

  // 4. Draw and show the frame.
  if (visible_) {
    if (stack_) {
      stack_->update();
    } else if (pressTest_) {
      drawPressTest();
    }
    window_->present();
    if (wheelRunning_ && parts_.wheelFrame) parts_.wheelFrame();
  } else {
    window_->waitForEvent(kHiddenWaitMs);
  }

  // 5. The statistics view closes by itself when nobody touches it.
  const uint32_t now = clock_.tickMs();
  if (context_.statisticsView && !context_.consoleRequested && stack_) {
    for (int b = 0; b < 4; ++b)
      if (buttons_.pressed(b)) idleSince_ = now;
    if (now - idleSince_ > kStatisticsIdleMs)
      while (stack_->result() != kConsoleLeave) stack_->popPage();
  }

  // 6. The pages.
  if (stack_) {
    if (menuPage* top = stack_->topPage()) top->handleInput(buttons_);
    const int result = stack_->result();
    if (result == kConsoleRunQueued) exitCode_ = kExitNothingToStart;
    if (result == kConsoleRunQueued || result == kConsoleLeave) return false;
  }

  // 7. The press-test screen ends after 5 s or at a request.
  if (pressTest_ && (context_.consoleRequested || clock_.tickMs() - pressTestTick_ > kPressTestMs)) {
    endPressTest();
    if (!context_.consoleRequested && !errorOrNoticePending()) return false;
    openConsole();
  }
  return true;
}

void consoleShell::shutdown() {
  // 1. The window goes, tearing down the console with it (already done when the window
  // system ended the run).
  tearDownWindow();
  // 2. The motion driver.
  motion_.stop();
  context_.motion = nullptr;
  // 3. The input server back to normal mode, then released. When the window system
  // ended the run the machine may be stopping, its bus going with it: a server lost now
  // is one log line, and the run ends as the closed window asked. After the operator
  // left, a lost server is the run's failure as anywhere else.
  if (context_.consoleRequested && input_) {
    try {
      input_->ServiceSetJoyCalibrationMode(1);
    } catch (const input::CallError& e) {
      if (!quit_) throw;
      platform::debugOut("opconsole: the input server was lost while the console closed (%s: %s); the run ends",
                         e.errorName().c_str(), e.what());
    }
  }
  context_.input = nullptr;
  input_.reset();
}

void consoleShell::launchPreparation() {
  // 1. Notices shown in this run are not shown again.
  setError(0, nullptr);
  // 2. A run that ends for queued programs counts as an upgrade step.
  if (exitCode_ == kExitNothingToStart) writeDword(kRootKey, "UpgradeState", 1);
  // 3. What the cabinet starts next.
  if (!quit_) {
    gameCatalogue games = buildCatalogue();
    if (!prepareLaunch(games)) exitCode_ = kExitNothingToStart;
  }
  // 4. The console request is done with (0x8 stays).
  if (exitCode_ != kExitNothingToStart) {
    if (std::optional<uint32_t> request = readStoredDword("RunOpCons"); request && *request != 0)
      writeDword(kRootKey, "RunOpCons", *request & ~(kRunOpConsRequest | kRunOpConsBothVolumes));
  }
}

int consoleShell::finish(int exitCode) {
  // 5. Durable before the start-up procedure acts on the exit code.
  flushSettings();
  system_.milestone("flush");
  if (link_) link_->SetGame("");
  context_.linkObject = nullptr;
  link_.reset();
  system_.milestone("link released");
  return exitCode;
}

int consoleShell::fail(const failure& f) {
  platform::debugOut("opconsole: %s; ending with exit code 1", f.detail.c_str());
  setError(f.code, f.message);
  flushSettings();
  if (window_) {
    drawFailure(f.message);
    window_->present();
  }
  system_.sleepMs(kFailurePauseMs);
  // Release what exists; the server may be gone, so its calls may fail again. The
  // press-test screen's link check is skipped: the failure is the error to show.
  pressTest_ = false;
  tearDownWindow();
  motion_.stop();
  context_.motion = nullptr;
  if (input_ && context_.consoleRequested) {
    try {
      input_->ServiceSetJoyCalibrationMode(1);
    } catch (const input::CallError&) {
    }
  }
  context_.input = nullptr;
  input_.reset();
  return finish(kExitNothingToStart);
}

// ---- pieces

void consoleShell::readHardwareConfig() {
  vendorId_ = readDword(kRootKey, "VendorID", 0);
  context_.controlType = readDword(kRootKey, "ControlType", 0);
  motionDrv_ = readText(kRootKey, "MotionDrv", kDefaultMotionDrv).substr(0, 256);
  context_.motionPresent = vendorId_ == 0 && !platform::isSameLibrary(motionDrv_, kNullMotionDriver);
}

void consoleShell::refreshLinkView() {
  if (!link_) return;
  const linkView view = console::refreshLinkView(*link_);
  context_.linkConflict = view.conflict;
  context_.linkCabinets = view.activeIds;
  context_.localCabinetId = view.localId;
}

void consoleShell::reportLinkConflict() {
  if (context_.linkConflict) setError(kErrorFlagError, kLinkConflictMessage);
}

bool consoleShell::errorOrNoticePending() const {
  return (getError(nullptr) & (kErrorFlagError | kErrorFlagNotice)) != 0;
}

void consoleShell::setShellStateBit(uint32_t bit) {
  // Only an existing value gets the bit; an absent ShellState stays absent.
  if (std::optional<uint32_t> state = readStoredDword("ShellState")) writeDword(kRootKey, "ShellState", *state | bit);
}

void consoleShell::openConsole() {
  catalogue_ = buildCatalogue();
  context_.catalogue = &catalogue_;
  style_ = std::make_unique<menuStyle>(&window_->display(), installRoot());
  stack_ = std::make_unique<menuStack>(*style_, clock_);
  setupPage_ = nullptr;
  buildConsoleTree(*stack_, context_);
}

void consoleShell::closeConsole() {
  if (!stack_) return;
  if (context_.afterUpgrade && parts_.writeOptionDefaults) parts_.writeOptionDefaults();
  stack_.reset();
  style_.reset();
  setupPage_ = nullptr;
  context_.catalogue = nullptr;
  catalogue_ = gameCatalogue();
}

void consoleShell::tearDownWindow() {
  if (windowClosed_ || !window_) return;
  windowClosed_ = true;
  if (pressTest_) endPressTest();
  closeConsole();
  if (wheelRunning_ && parts_.stopWheel) parts_.stopWheel();
  wheelRunning_ = false;
  if (parts_.startSound && parts_.stopSound) parts_.stopSound();
  disc_.reset();
  coins_.reset();
  window_.reset();
}

void consoleShell::waitUntilSincePressTest(uint32_t ms) {
  const uint32_t shown = clock_.tickMs() - pressTestTick_;
  if (shown < ms) system_.sleepMs(ms - shown);
}

void consoleShell::endPressTest() {
  waitUntilSincePressTest(kLinkSettleMs);
  refreshLinkView();
  reportLinkConflict();
  pressTest_ = false;
}

void consoleShell::setJoyRanges() {
  for (int32_t axis = 0; axis < 3; ++axis) input_->SetJoyRange(axis, 0, 255);
}

// What the run asks of the input server while its window is open: raw mode for an
// operator, game volume, full axis ranges.
void consoleShell::applyConsoleModes() {
  if (context_.consoleRequested) input_->ServiceSetJoyCalibrationMode(0);
  input_->SetVolumeMode(1);
  setJoyRanges();
}

void consoleShell::keepRawMode() {
  // A server that crashed and was started again by the next call knows nothing of the
  // open console: in normal mode its TEST, SERVICE and coins would act as in a game
  // (service credits and coins counted while the operator works in the console).
  if (!context_.consoleRequested || !input_) return;
  const uint32_t now = clock_.tickMs();
  if (now - rawModeCheckTick_ < kRawModeCheckMs) return;
  rawModeCheckTick_ = now;
  if (input_->ServiceGetJoyCalibrationMode() == 0) return;
  platform::debugOut("opconsole: the input server is in normal mode while the console is open (it was started again); raw mode again");
  applyConsoleModes();
}

// The server died under a call (the bus answers for it that no reply will come) or did
// not answer in time. The next call starts it again by activation; until it answers the
// console asks again every kInputServerRetryMs, and gives up after kInputServerReturnMs
// or when its window is closed meanwhile: the run then ends with the failure. Key presses
// while the server is away are not taken.
void consoleShell::waitForInputServer(const input::CallError& lost) {
  platform::debugOut("opconsole: the input server was lost (%s: %s); waiting up to %u s for it to come back",
                     lost.errorName().c_str(), lost.what(), kInputServerReturnMs / 1000);
  const uint32_t since = clock_.tickMs();
  input::CallError last = lost;
  for (;;) {
    try {
      applyConsoleModes();
      platform::debugOut("opconsole: the input server is back after %u ms; %s", clock_.tickMs() - since,
                         context_.consoleRequested ? "raw mode again" : "its modes set again");
      rawModeCheckTick_ = clock_.tickMs();
      return;
    } catch (const input::CallError& e) {
      if (!inputServerLost(e)) throw;
      last = e;
    }
    bool closed = false;
    windowEvent event;
    while (window_->nextEvent(event)) closed = closed || event.kind == windowEvent::Kind::kQuit;
    if (closed || clock_.tickMs() - since >= kInputServerReturnMs) throw last;
    system_.sleepMs(kInputServerRetryMs);
  }
}

void consoleShell::pollCabinetButtons() {
  const uint32_t bits = input_->GetJoyInfo().buttons;
  buttonPollResult seen = poll_.apply(bits, context_.controlType, buttons_);
  if (seen.testPressed) requestConsole(true, seen.bothVolumesHeld);
}

void consoleShell::requestConsole(bool fromTest, bool bothVolumes) {
  if (context_.consoleRequested) return;
  context_.consoleRequested = true;
  context_.statisticsView = false;
  input_->ServiceSetJoyCalibrationMode(0);
  setJoyRanges();
  uint32_t request = readDword(kRootKey, "RunOpCons", 0) | kRunOpConsRequest;
  if (fromTest) {
    if (bothVolumes) request |= kRunOpConsBothVolumes;
    if (request & (kRunOpConsBothVolumes | kRunOpConsService)) context_.extendedAccess = true;
  }
  writeDword(kRootKey, "RunOpCons", request);
  flushSettings();
}

void consoleShell::handleKey(const windowEvent& event) {
  if (event.repeat) return;  // a held key is one press
  const bool down = event.kind == windowEvent::Kind::kKeyDown;
  if (event.key == consoleKey::kF1) {
    if (!down || !context_.consoleRequested || !stack_ || stack_->depth() != 1) return;
    if (!parts_.systemSetupPage) {
      if (!f1Missing_) platform::debugOut("opconsole: F1: this build has no system setup page");
      f1Missing_ = true;
      return;
    }
    if (!setupPage_) setupPage_ = parts_.systemSetupPage(*stack_, context_);
    if (setupPage_) stack_->pushPage(setupPage_);
    return;
  }
  const int button = menuButtonForKey(event.key);
  if (button < 0) return;
  buttons_[button] = down ? kButtonPressed : kButtonChanged;
  if (event.key == consoleKey::kEnter && down && !context_.consoleRequested) requestConsole(false, false);
}

void consoleShell::drainWindowSystemMessages() {
  if (coins_) {
    while (std::optional<Broadcast> m = coins_->next(0))
      if (m->message == KRV_COIN_MSG && m->wParam <= 2) coinTicks_[m->wParam] = clock_.tickMs();
  }
  if (disc_) {
    if (int change = disc_->poll(); change != kDiscNoChange) {
      context_.discState = change;
      context_.discChangeTime = clock_.tickMs();
    }
  }
}

void consoleShell::drawFailure(const char* message) {
  drawScreenText(message, kFailureBox, kTextCenter | kTextWordBreak);
}

void consoleShell::drawPressTest() {
  drawScreenText(kPressTestText, kPressTestBox, kTextCenter | kTextVCenter | kTextSingleLine);
}

// One text on a black screen in the press-test screen's font and colour.
void consoleShell::drawScreenText(const char* text, const Rect& box, uint32_t format) {
  Display& display = window_->display();
  display.clear(kBlack);
  DrawContext* dc = nullptr;
  if (!display.beginDraw(dc)) return;
  if (!pressTestFont_) pressTestFont_ = std::make_unique<Font>(kPressTestFont);
  dc->setFont(pressTestFont_.get());
  dc->setTextColor(kPressTestColor);
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->drawText(text, box, format);
  display.endDraw(dc);
}

}  // namespace krv::console
