/*
 * Joins the cabinet's parts (driver polling, credits, axes, volume, motion, game state, watchdog)
 * into one object that serves the attached game and the service tools. Calls and the poll tick
 * share state under mutex_, and since locked methods call other locking methods, that mutex has to
 * be recursive. A timer runs pollTick(), which turns driver input into switch actions and coins; a
 * watchdog expiry comes in separately through ExpirySteps. Many failures are not returned: the
 * call reports success and leaves a code in lastError_ for GetLastError() to collect.
 */
#include "input/server/input_object.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/error_record.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "input/server/input_log.h"
#include "platform/paths.h"

namespace krv::input {
namespace {

constexpr const char* kAppsKey = "Software\\Korvane\\Apps";
constexpr const char* kLogKey = "Software\\Korvane\\Log";
constexpr size_t kMaxGameIdLength = 255;

}  // namespace

// The order matters. The hardware version is read before bindDriver(), which picks the driver
// library by it; the driver is bound before loadSettings(), which loads the axes from the bound
// record; the poll timer starts last. A tick on another thread then waits at mutex_ until
// construction is done.
InputObject::InputObject(platform::Clock& clock, InputEffects& effects, Mixer& mixer, SoundPlayer& sounds, Options options)
    : clock_(clock),
      effects_(effects),
      poll_(clock),
      credits_(effects),
      volume_(clock, mixer),
      creditSound_(clock, sounds, volume_),
      motion_(clock, effects),
      dailyReset_(clock),
      notices_(effects) {
  VcrControl::Pause pause = options.pause;
  if (!pause) pause = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  VcrControl::Opener opener = options.serialOpener;
  if (!opener) opener = openSerialLine;
  vcrControl_ = std::make_unique<VcrControl>(clock_, std::move(opener), std::move(pause));
  stateMachine_ = std::make_unique<GameStateMachine>(*vcrControl_, audits_, soak_);
  acknowledge_ = options.watchdogAcknowledge;
  if (!acknowledge_) {
    ownAcknowledge_ = std::make_unique<NamedEventAcknowledge>();
    acknowledge_ = ownAcknowledge_.get();
  }
  // On the manual clock of tests the expiry runs inside the clock's advance, like the ticks.
  bool manualClock = dynamic_cast<platform::ManualClock*>(&clock_) != nullptr;
  watchdog_ = std::make_unique<Watchdog>(clock_, [this] { watchdogExpiry(); }, Watchdog::Options{!manualClock});
  std::lock_guard lock(mutex_);
  normalMode_ = 1;
  writeDword(kRootKey, "InputProcID", static_cast<uint32_t>(effects_.ownProcessId()));
  hardwareVersion_ = readDword(kRootKey, "HardwareVersion", 0);
  krvDev_ = readDword(kRootKey, "_KrvDev", 0);
  volume_.setCabinetHardware(hardwareVersion_ != 0);
  bindDriver();
  motion_.start();
  SetVolumeMode(KRVVOL_GAME);
  SetCoinMode(KRVCOIN_NORMAL);
  loadSettings();
  credits_.restoreResetCoins();
  if (options.startPollTimer) StartPollTimer(kPollPeriodMs);
}

// The lock is taken only after the timer and the watchdog have stopped. Both need mutex_ to finish
// what they are doing, so waiting for them with it held would deadlock.
InputObject::~InputObject() {
  pollTimer_.reset();     // waits for a running tick (a tick may disarm the watchdog)
  watchdog_->shutdown();  // waits for an expiry in progress, which uses the lock and the watchdog
  watchdog_.reset();
  vcrControl_->close();
  std::lock_guard lock(mutex_);
  poll_.unbind();
  writeDword(kRootKey, "InputProcID", 0);
}

// ---------------------------------------------------------------- start and settings

void InputObject::bindDriver() {
  // A failed bind does not stop the server: the error is kept, and joyInfoLocked() supplies axis
  // values without a driver.
  if (!poll_.bind(chooseDriverLibrary(hardwareVersion_), installRoot())) lastError_ = kErrorNoDriver;
  axes_.resetOutputRanges(poll_.boundRecord());
}

// Runs at start and again when raw mode ends, with mutex_ held. ControlType is read first because
// both the credits and the axes load by it. The soak switch, turned off by raw mode, gets its
// stored setting back here.
void InputObject::loadSettings() {
  controlType_ = readDword(kRootKey, "ControlType", 0);
  credits_.loadSettings(controlType_);
  rootPath_ = installRoot();
  creditSound_.loadSettings(rootPath_);
  axes_.load(poll_.boundRecord(), controlType_);
  krvMonkey_ = readDword(kRootKey, "_KrvMonkey", 0);
  soak_.setOn(krvMonkey_ != 0);
  vcr_ = readDword(kRootKey, "VCR", 0);
  vcrControl_->configure(vcr_ != 0, readText(kRootKey, "SerialPort", kDefaultSerialPort));
  krvStats_ = readDword(kRootKey, "_KrvStats", 0);
  // A switch held while the settings load acts only after release and a new press.
  switches_.holdEdges();
}

// ---------------------------------------------------------------- attachment

std::string InputObject::findGameProcessLocked(int& pid) {
  // Returns the name of the value it read and puts the process id in pid. With "Launch" selected
  // that is LaunchProcessId, otherwise ProcessId. An id left behind by a process that has ended
  // gives 0, so a stale entry is never used as the game.
  std::string selection = readText(kAppsKey, "", "");
  const char* name = selection == "Launch" ? "LaunchProcessId" : "ProcessId";
  int id = static_cast<int>(readDword(kAppsKey, name, 0));
  pid = (id > 0 && effects_.processAlive(id)) ? id : 0;
  return name;
}

// A second attach without a detach still returns KRV_SUCCESS if the game is set up; the error
// reply is kept for a missing game record.
int32_t InputObject::Attach(const std::string& appName, int32_t handle, int32_t flags, int callerPid) {
  bool vcrStart = false, notSetUp = false;
  {
    std::lock_guard lock(mutex_);
    vcrStart = attachLocked(appName, handle, callerPid, notSetUp);
  }
  // The recorder's start command and its 300 ms pause hold only the VCR's own lock, so
  // the poll tick and the other calls go on meanwhile.
  if (vcrStart) vcrControl_->firstGameAfterBoot();
  return notSetUp ? kAttachNotSetUp : KRV_SUCCESS;
}

bool InputObject::attachLocked(const std::string& appName, int32_t handle, int callerPid, bool& notSetUp) {
  // 1. The game's process: the one the shell published, else the caller.
  int pid = 0;
  findGameProcessLocked(pid);
  if (pid == 0) {
    inputLog("Attach: WARNING: Window not found from shell PID.\n");
    pid = callerPid > 0 ? callerPid : 0;
  }
  gamePid_ = pid;
  windowHandle_ = handle;

  bool failed = false;
  // 2. A second attach without a detach in between.
  if (!gameId_.empty() && hardwareVersion_ != 0) {
    // logKey_ still names the earlier game, so the reset is counted for the one that did not
    // detach: "jet" followed by "race" adds to jet's record. This has to run before the keys are
    // replaced below. The reset asks the process just stored in gamePid_ to close.
    addAuditCounter(logKey_.c_str(), "Resets", 1);
    flushSettings();
    inputLog("Attach: ERROR: Multiple attach.\n");
    resetCabinet(true);
    failed = true;
  }

  // 3. Setup: the game must have a record with a program to run.
  gameId_ = appName.substr(0, kMaxGameIdLength);
  // For "jet" the keys are Software\Korvane\Apps\jet and Software\Korvane\Log\jet. The id has
  // already been cut to 255 characters.
  appsKey_ = std::string(kAppsKey) + "\\" + gameId_;
  logKey_ = std::string(kLogKey) + "\\" + gameId_;
  // A game id is one key name; one with a backslash would address another key.
  bool nameOk = !gameId_.empty() && gameId_.find('\\') == std::string::npos;
  // A refused name reads nothing from the settings and so ends in the same setup error as a game
  // without a program. "cmdline" is tried only when "launchGame" is empty.
  std::string program = nameOk ? readText(appsKey_.c_str(), "launchGame", "") : "";
  if (nameOk && program.empty()) program = readText(appsKey_.c_str(), "cmdline", "");
  if (program.empty()) {
    inputLog("Attach: ERROR: Setup error.\n");
    std::string shownName = nameOk ? readText(appsKey_.c_str(), "name", gameId_) : gameId_;
    std::string message = "The software \"" + shownName +
                          "\" is not set up correctly.\n\nPlease re-install the software.\n"
                          "If the problem persists, contact the manufacturer.";
    setError(kErrorRecordSetup, message.c_str());
    // In normal mode this clears gameId_ and the keys, so the message has to be built before it.
    // The PC is not restarted for a setup error.
    resetCabinet(false);
    notSetUp = true;
    return false;
  }
  exePath_ = program.substr(0, program.find(' '));
  // In normal mode the reset above has cleared attached_, and it stays false here although the new
  // game's keys are filled in. DeductPlay() therefore refuses until a clean attach.
  if (failed) return false;

  // 4. A clean start for the game.
  axes_.resetOutputRanges(poll_.boundRecord());
  ServiceSetJoyCalibrationMode(1);
  // Needs appsKey_ of the new game, which is handed to the volume part with the mode.
  SetVolumeMode(KRVVOL_GAME);
  SetCoinMode(KRVCOIN_NORMAL);
  watchdog_->restoreDefault();
  audits_.stop();
  bool vcrStart = false;
  uint32_t initFlags = 0;
  if (readSetting(kRootKey, "InputInitFlags", nullptr, &initFlags) == kSettingsOk) {
    // Deleted on reading, so the flags count for one attach only. Bit 0 holds back the recorder
    // start: 0 or 2 starts it, 1 or 3 does not. With no value stored, as on later attaches,
    // nothing is sent.
    deleteSetting(kRootKey, "InputInitFlags");
    vcrStart = !(initFlags & 0x1);  // sent only when VCR control is on
  }
  attached_ = true;
  inputLog("Attach: \"%s\"\n", gameId_.c_str());
  return vcrStart;
}

// An empty gameId_ is what lets the next Attach() count as a first one. lastError_ and the
// calibration mode are left alone.
void InputObject::clearAttachment() {
  gameId_.clear();
  appsKey_.clear();
  logKey_.clear();
  exePath_.clear();
  gamePid_ = 0;
  windowHandle_ = 0;
  attached_ = false;
}

int32_t InputObject::Detach() {
  std::lock_guard lock(mutex_);
  inputLog("Detach: \"%s\"\n", gameId_.c_str());
  clearAttachment();
  watchdog_->restoreDefault();
  return KRV_SUCCESS;
}

AttachInfo InputObject::ServiceGetAttach() {
  std::lock_guard lock(mutex_);
  // Copied before Detach(), which empties both fields. mutex_ is held across the two, so no attach
  // can slip in between.
  AttachInfo info{gameId_, windowHandle_};
  if (!gameId_.empty() || gamePid_ != 0) Detach();
  return info;
}

int32_t InputObject::GetLastError() {
  std::lock_guard lock(mutex_);
  int32_t e = lastError_;
  lastError_ = 0;
  return e;
}

int32_t InputObject::ServicePeekLastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// ---------------------------------------------------------------- credits

int32_t InputObject::GetNumCoins() {
  std::lock_guard lock(mutex_);
  return credits_.credits();
}

int32_t InputObject::GetCoinsPerPlay() {
  std::lock_guard lock(mutex_);
  return credits_.price();
}

int32_t InputObject::GetSufficientCredit() {
  std::lock_guard lock(mutex_);
  return credits_.sufficient() ? 1 : 0;
}

int32_t InputObject::GetCoinType() {
  std::lock_guard lock(mutex_);
  return credits_.coinType();
}

int32_t InputObject::GetCoinMode() {
  std::lock_guard lock(mutex_);
  return credits_.coinMode();
}

int32_t InputObject::SetCoinMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  credits_.setCoinMode(mode);
  if (mode == KRVCOIN_CONTINUE) setGameState(STATE_CONTINUE);
  return KRV_SUCCESS;
}

// Without an attached game nothing changes but lastError_. Otherwise the state moves to STATE_GAME
// before the price is taken, so the state machine sees the credits as they were before the
// deduction, and it stays there even if the deduction fails.
int32_t InputObject::DeductPlay() {
  std::lock_guard lock(mutex_);
  if (!attached_) {
    inputLog("DeductPlay: Illegal call.\n");
    lastError_ = kErrorDeductPlay;
    return KRV_SUCCESS;
  }
  setGameState(STATE_GAME);
  if (credits_.deductPlay(logKey_))
    audits_.paidPlay(clock_.secondsSince1970());
  else
    lastError_ = kErrorDeductPlay;
  return KRV_SUCCESS;
}

int32_t InputObject::SimulateCoin() {
  std::lock_guard lock(mutex_);
  coinDrop(1, 1);
  return KRV_SUCCESS;
}

// Every coin takes this path. Mechanism 0 is the service switch, 1 and up are the driver's slots
// (slot 0 arrives as 1), and the soak test has its own number.
void InputObject::coinDrop(int mechanism, int pulses) {
  if (!credits_.coinDrop(mechanism, pulses, !normalMode_)) return;  // raw mode: announced only
  creditSoundStep(true);
  dailyResetCheck(true);  // a coin restarts the idle time
}

void InputObject::takeCoinsAndDrop() {
  std::array<int32_t, kMaxCoinMechs> pulses = poll_.takeCoins();
  for (int i = 0; i < kMaxCoinMechs; ++i)
    if (pulses[i] > 0) coinDrop(i + 1, pulses[i]);
}

// credits_ holds the one output word, so SetOutput() and the meter step both change it there first
// and then send it whole.
void InputObject::sendOutput() { poll_.sendOutput(credits_.output()); }

int32_t InputObject::SetOutput(uint32_t bits) {
  std::lock_guard lock(mutex_);
  credits_.setOutput(bits);
  sendOutput();
  return KRV_SUCCESS;
}

void InputObject::creditSoundStep(bool coinEvent) {
  if (creditSound_.step(coinEvent, credits_.credits(), credits_.price())) SetVolumeMode(volume_.mode());
}

// ---------------------------------------------------------------- volume

int32_t InputObject::SetVolumeMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  volume_.setMode(mode, appsKey_);
  // Switching to attract volume also moves the game to attract; the test keeps a repeated call
  // from setting the same state again.
  if (mode == KRVVOL_ATTRACT && stateMachine_->state() != STATE_ATTRACT) setGameState(STATE_ATTRACT);
  return KRV_SUCCESS;
}

int32_t InputObject::GetVolumeMode() {
  std::lock_guard lock(mutex_);
  return volume_.mode();
}

int32_t InputObject::GetVolume() {
  std::lock_guard lock(mutex_);
  return volume_.volume();
}

void InputObject::volumeStep(bool newPress) {
  if (!volume_.step(newPress)) return;
  // Setting the current mode again applies the stepped volume; subscribers hear of it only after
  // that.
  SetVolumeMode(volume_.mode());
  effects_.broadcast(KRV_VOLUME_MSG, 0, 0);
}

// ---------------------------------------------------------------- controls

JoyInfo InputObject::joyInfoLocked() {
  JoyInfo info;
  AxisValues axes;
  // Without a driver the buttons and pov keep their initial values. As the poll tick comes through
  // here too, kErrorNoDriver is set again on each tick, even after GetLastError() has cleared it.
  if (!poll_.bound()) {
    lastError_ = kErrorNoDriver;
    axes = axes_.withoutDriver(normalMode_ != 0);
  } else {
    // Comes first: the buttons, pov and axes below are all taken from this poll.
    poll_.poll();
    info.buttons = poll_.buttonWord();
    info.pov = static_cast<uint32_t>(poll_.record().pov);
    axes = axes_.read(poll_.record(), poll_.previousAxes(), normalMode_ != 0);
  }
  info.x = axes[KRVJOY_X];
  info.y = axes[KRVJOY_Y];
  info.z = axes[KRVJOY_THROTTLE];
  // The filter may change the buttons and the throttle. pollTick() uses this result, so switch
  // handling sees the filtered buttons as well.
  if (poll_.bound() && soak_.on())
    soak_.filterJoyInfo(stateMachine_->state(), controlType_, axes_.throttleAtMin(), axes_.throttleAtMax(),
                        info.buttons, info.z);
  return info;
}

JoyInfo InputObject::GetJoyInfo() {
  std::lock_guard lock(mutex_);
  return joyInfoLocked();
}

int32_t InputObject::SetJoyRange(int32_t axis, int32_t min, int32_t max) {
  std::lock_guard lock(mutex_);
  // The axis calls report a refusal by their result instead of lastError_; the adaptor turns it
  // into an error reply.
  return axes_.setRange(axis, min, max) ? kResultOk : kResultFail;
}

int32_t InputObject::GetJoyRange(int32_t axis, int32_t& min, int32_t& max) {
  std::lock_guard lock(mutex_);
  return axes_.range(axis, min, max) ? kResultOk : kResultFail;
}

int32_t InputObject::ServiceCalibrate(int32_t axis, int32_t ival, int32_t& pVal) {
  std::lock_guard lock(mutex_);
  return axes_.calibrate(axis, ival, pVal) ? kResultOk : kResultFail;
}

int32_t InputObject::ServiceGetCalibration(int32_t axis, int32_t& min, int32_t& max, int32_t& center) {
  std::lock_guard lock(mutex_);
  return axes_.calibration(axis, min, max, center) ? kResultOk : kResultFail;
}

int32_t InputObject::ServiceSetCalibration(int32_t axis, int32_t min, int32_t max, int32_t center) {
  std::lock_guard lock(mutex_);
  return axes_.setCalibration(axis, min, max, center) ? kResultOk : kResultFail;
}

int32_t InputObject::ServiceSaveCalibration() {
  std::lock_guard lock(mutex_);
  axes_.saveCalibration();
  return kResultOk;
}

int32_t InputObject::ServiceGetJoyCalibrationMode() {
  std::lock_guard lock(mutex_);
  return normalMode_;
}

// Raw mode (0) drops the credits, the game's process and its settings key, but gameId_, logKey_
// and attached_ stay. The watchdog is disarmed before the mode changes. Any other value is stored
// as given and counts as normal.
int32_t InputObject::ServiceSetJoyCalibrationMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  inputLog("JoyCalibrationMode = %s\n", mode != 0 ? "TRUE" : "FALSE");
  if (mode == 0) {
    credits_.clearCredits();
    gamePid_ = 0;
    appsKey_.clear();
    volume_.setDirection(0);
    soak_.setOn(false);
    axes_.resetOutputRanges(poll_.boundRecord());
    // The console has the cabinet now: a game's watchdog left armed (the game crashed or
    // was killed) must not reset the cabinet under the operator.
    watchdog_->disable();
    normalMode_ = 0;
  } else {
    // Has to be read before normalMode_ is overwritten. Settings are loaded again only on the way
    // out of raw mode; going from normal to normal leaves them as they are.
    bool wasRaw = normalMode_ == 0;
    normalMode_ = mode;
    if (wasRaw) loadSettings();
  }
  return KRV_SUCCESS;
}

int32_t InputObject::MotionTutorial(std::string& bmpEnable, std::string& bmpDisable) {
  bmpEnable.clear();
  bmpDisable.clear();
  return KRV_SUCCESS;
}

// ---------------------------------------------------------------- switches and motion

int32_t InputObject::GetMotionEnabled() {
  std::lock_guard lock(mutex_);
  return motion_.motionEnabled() ? 1 : 0;
}

int32_t InputObject::SimulateMotionSwitch(int32_t state) {
  std::lock_guard lock(mutex_);
  // Real motion switches take precedence, so the simulated one is ignored on a cabinet that has
  // them. Otherwise state 1 clears the flags and state 0 sets the emergency stop.
  if (poll_.record().numMotionSwitches > 0) return KRV_SUCCESS;
  motion_.set(state != 0 ? 0 : kMotionEmergencyStop);
  return KRV_SUCCESS;
}

// Motion switches are followed even in raw mode; the operator, service and volume switches act
// only in normal mode. A service credit goes in as mechanism 0.
void InputObject::switchProcessing(uint32_t b) {
  if (poll_.record().numMotionSwitches > 0) motion_.fromSwitches(b);
  if (!normalMode_) return;
  SwitchActions a = switches_.process(b, krvDev_ != 0);
  if (a.operatorConsole) operatorConsoleRequest(true);
  if (a.watchdogTest) {
    DisableWatchdog();
    effects_.pulseEvent(KRV_WATCHDOG_RESET);
    inputLog("Watchdog test\n");
  }
  if (a.serviceCredit) coinDrop(0, 1);
  if (volume_.setDirection(a.volumeDirection)) volumeStep(true);
}

void InputObject::noticeStep() {
  int32_t notice = 0;
  uint32_t limit = 0;
  // Emergency stop wins when both flags are set. Outside a game the notice stays 0 and is still
  // fed, so a notice from the last game does not remain the current input.
  if (stateMachine_->state() == STATE_GAME) {
    if (motion_.flags() & kMotionEmergencyStop) {
      notice = kNoticeEmergencyStop;
      limit = 30000;
    } else if (motion_.flags() & kMotionSwitchOff) {
      notice = kNoticeMotionSwitchOff;
    }
  }
  notices_.feed(notice, limit, clock_.tickMs());
}

void InputObject::statisticsRequest() {
  if (stateMachine_->state() != STATE_ATTRACT) return;
  setGameState(STATE_UNDEFINED);
  // Adds 0x10 to whatever is already requested. Passing false below keeps the operator request bit
  // out: an empty value becomes 0x10, not 0x11.
  writeDword(kRootKey, "RunOpCons", readDword(kRootKey, "RunOpCons", 0) | 0x10);
  operatorConsoleRequest(false);
}

// Does nothing in raw mode, so callers cannot count on the attachment being cleared then. In
// normal mode the message goes out first, then the close request, and only then is the attachment
// cleared, because that zeroes gamePid_. If no live process is found, no close request is sent.
void InputObject::operatorConsoleRequest(bool updateRunOpCons) {
  if (!normalMode_) return;
  if (updateRunOpCons) {
    uint32_t request = readDword(kRootKey, "RunOpCons", 0) | 0x1;
    // With both volume buttons down an empty request becomes 0x5, with one or none 0x1.
    // lastButtons_ comes from the latest poll tick.
    uint32_t both = (1u << KRVOP_VOLUP) | (1u << KRVOP_VOLDOWN);
    if ((lastButtons_ & both) == both) request |= 0x4;
    writeDword(kRootKey, "RunOpCons", request);
  }
  if (gamePid_ == 0) findGameProcessLocked(gamePid_);
  inputLog("OpConsRequest\n");
  effects_.broadcast(KRV_OPCONS_MSG, 0, 0);
  if (gamePid_ != 0) effects_.requestClose(gamePid_);
  setGameState(STATE_UNDEFINED);
  clearAttachment();
  watchdog_->restoreDefault();  // as Detach: a closed game's watchdog must not fire later
}

int32_t InputObject::SimulateOperatorSwitch() {
  std::lock_guard lock(mutex_);
  operatorConsoleRequest(true);
  return KRV_SUCCESS;
}

// Credits, time and the ShellState bit are written and flushed before the game is closed and the
// PC restarted, so they are stored by then. The restart needs real hardware and a cabinet not
// marked for development.
void InputObject::resetCabinet(bool withReboot) {
  writeDword(kRootKey, "ResetCoins", static_cast<uint32_t>(credits_.credits()));
  writeDword(kRootKey, "ResetTime", clock_.secondsSince1970());
  writeDword(kRootKey, "ShellState", readDword(kRootKey, "ShellState", 0) | 0x2);
  flushSettings();
  operatorConsoleRequest(false);
  if (withReboot && hardwareVersion_ != 0 && krvDev_ == 0) effects_.rebootAfterDelay();
}

// ---------------------------------------------------------------- game state

void InputObject::setGameState(int32_t state) {
  stateMachine_->set(state, credits_.credits(), credits_.price(), clock_.tickMs());
}

int32_t InputObject::StartPlay() {
  std::lock_guard lock(mutex_);
  inputLog("StartPlay\n");
  // A game in progress is not pulled back to selection, but the selection time is still noted
  // below.
  if (stateMachine_->state() != STATE_GAME) setGameState(STATE_SELECT);
  audits_.selectionStarted(clock_.secondsSince1970());
  return KRV_SUCCESS;
}

int32_t InputObject::EndPlay() {
  std::lock_guard lock(mutex_);
  inputLog("EndPlay\n");
  // Unless a game is attached the log key is empty, so the figures are not put under a game that
  // has gone.
  audits_.playEnded(clock_.secondsSince1970(), attached_ ? logKey_ : std::string());
  setGameState(STATE_ATTRACT);
  effects_.broadcast(KRV_ENDPLAY_MSG, 0, 0);
  return KRV_SUCCESS;
}

// ---------------------------------------------------------------- watchdog

int32_t InputObject::SetWatchdogTimerTimeout(int32_t millis) {
  std::lock_guard lock(mutex_);
  if (watchdog_->setTimeout(millis) != 0) lastError_ = kErrorWatchdog;
  return KRV_SUCCESS;
}

int32_t InputObject::EnableWatchdog() {
  std::lock_guard lock(mutex_);
  if (watchdog_->enable() != 0) lastError_ = kErrorWatchdog;
  return KRV_SUCCESS;
}

int32_t InputObject::DisableWatchdog() {
  std::lock_guard lock(mutex_);
  watchdog_->disable();
  return KRV_SUCCESS;
}

int32_t InputObject::PulseWatchdog() {
  std::lock_guard lock(mutex_);
  watchdog_->pulse();
  return KRV_SUCCESS;
}

// The object's side of a watchdog expiry; each step that touches the object takes the lock.
class InputObject::ExpirySteps final : public WatchdogExpiryTarget {
 public:
  // The lock is held within a step, never across two, so poll ticks and calls can run between them
  // and the state may have changed by the next step.
  explicit ExpirySteps(InputObject& o) : o_(o) {}
  bool developmentCabinet() override {
    std::lock_guard lock(o_.mutex_);
    return o_.krvDev_ != 0;
  }
  bool realHardware() override {
    std::lock_guard lock(o_.mutex_);
    return o_.hardwareVersion_ != 0;
  }
  void countReset() override {
    std::lock_guard lock(o_.mutex_);
    // With no game there is no log key to count under.
    if (o_.gameId_.empty()) return;
    addAuditCounter(o_.logKey_.c_str(), "Resets", 1);
    flushSettings();
  }
  void resetWithoutReboot() override {
    std::lock_guard lock(o_.mutex_);
    o_.resetCabinet(false);
  }
  int heldProcess() override {
    std::lock_guard lock(o_.mutex_);
    return o_.gamePid_;
  }
  void terminateProcess(int pid) override { o_.effects_.terminateProcess(pid); }
  void rebootAfterDelay() override { o_.effects_.rebootAfterDelay(); }
  void clearHeldProcess() override {
    std::lock_guard lock(o_.mutex_);
    o_.gamePid_ = 0;
    o_.windowHandle_ = 0;
  }

 private:
  InputObject& o_;
};

void InputObject::watchdogExpiry() {
  ExpirySteps steps(*this);
  runWatchdogExpiry(*acknowledge_, steps);
}

// ---------------------------------------------------------------- daily reset

void InputObject::dailyResetCheck(bool activity) {
  {
    std::lock_guard lock(mutex_);
    // Only an idle cabinet in attract mode is considered, so a coin dropped during a game does not
    // reach dailyReset_. The lock taken here is released before the check, but when coinDrop() is
    // the caller its own hold on mutex_ remains.
    if (!normalMode_ || volume_.mode() != KRVVOL_ATTRACT) return;
  }
  if (!dailyReset_.check(activity)) return;
  std::lock_guard lock(mutex_);
  inputLog("Daily reset\n");
  resetCabinet(false);
}

// ---------------------------------------------------------------- poll tick

int32_t InputObject::StartPollTimer(uint32_t periodMs) {
  std::lock_guard lock(mutex_);
  // A running timer keeps its period: a second call asking for 50 ms instead of 10 changes
  // nothing. A stopped one is replaced.
  if (pollTimer_ && pollTimer_->running()) return KRV_SUCCESS;
  pollTimer_ = platform::startPeriodicTimer(clock_, platform::TimerOptions{periodMs, platform::TimerPriority::Normal},
                                            [this] { pollTick(); });
  if (!pollTimer_) {
    lastError_ = kErrorPollTimer;
    inputLog("StartPollTimer: the poll timer cannot be started\n");
  }
  return KRV_SUCCESS;
}

void InputObject::pollTick() {
  {
    std::lock_guard lock(mutex_);
    uint32_t buttons = joyInfoLocked().buttons;        // 1
    // Stored before the switches are handled, since an operator request raised there looks at it
    // for the two volume buttons.
    lastButtons_ = buttons;
    switchProcessing(buttons);                          // 2
    takeCoinsAndDrop();                                 // 3
    if (credits_.meterStep()) sendOutput();             // 4
    noticeStep();                                       // 5
    motion_.resumeStep();                               // 6
    volumeStep(false);                                  // 7
    creditSoundStep(false);
    if (switches_.statisticsShortcut(buttons, krvStats_ != 0,  // 8
                                     stateMachine_->state() == STATE_ATTRACT))
      statisticsRequest();
    if (soak_.step(stateMachine_->state(), credits_.credits(),  // 9
                   credits_.price(), clock_.tickMs()))
      coinDrop(kSoakCoinMechanism, 1);
  }                                                     // 10
  // From here on the tick no longer holds mutex_, so the recorder step and the audit writes do not
  // block calls from the game.
  dailyResetCheck(false);                               // 11
  vcrControl_->timerStep();                             // 12
  // Coin and play audits a failed write kept (a full disk) go in once the store takes them.
  if (const uint32_t now = clock_.tickMs(); now - lastAuditRetry_ >= kAuditRetryMs) {
    // Set before the write, so a write that fails again waits the full interval. The unsigned
    // difference survives the tick counter's wrap: from 0xFFFFFFF0 to 20 is 36 ms.
    lastAuditRetry_ = now;
    writePendingAudits();
  }
}

// ---------------------------------------------------------------- views

void InputObject::ServiceGetDriverInfo(std::string& file, bool& bound) {
  std::lock_guard lock(mutex_);
  file = poll_.fileName();
  bound = poll_.bound();
}

bool InputObject::ServiceGetDriverState(InputState& record) {
  std::lock_guard lock(mutex_);
  // Filled in whether or not a driver is bound; the result tells the caller which.
  record = poll_.driverRecord();
  return poll_.bound();
}

int32_t InputObject::gameState() {
  std::lock_guard lock(mutex_);
  return stateMachine_->state();
}

int32_t InputObject::motionDisableFlags() {
  std::lock_guard lock(mutex_);
  return motion_.flags();
}

uint32_t InputObject::outputWord() {
  std::lock_guard lock(mutex_);
  return credits_.output();
}

int32_t InputObject::pendingMeterPulses() {
  std::lock_guard lock(mutex_);
  return credits_.pendingMeterPulses();
}

int32_t InputObject::volumeDirection() {
  std::lock_guard lock(mutex_);
  return volume_.direction();
}

}  // namespace krv::input
