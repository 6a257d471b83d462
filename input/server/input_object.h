// The one input object of the server. It turns the driver's record into controls and
// wires the pieces that do the work: the driver binding and poll (driver/), the axes and
// their calibration (axes/), coins and credits (credits/), volume (volume/), the switches
// and motion-disable flags (switches/), the game cycle (game_cycle/), the watchdog and
// daily reset (watchdog/), the VCR (vcr/) and notices. Every operation of the interface is a method here under the
// operation's name (property gets and puts as Get/Set + name; the service operations as
// Service + name). The bus adaptor is a thin layer on top; tests drive this class
// directly with a ManualClock.
//
// One recursive lock guards the object: the poll tick calls GetJoyInfo and the coin drop
// with it held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "input/drivers/input_driver.h"
#include "input/input_interface.h"
#include "input/server/credits/coin_credits.h"
#include "input/server/credits/credit_sound.h"
#include "input/server/driver/driver_poll.h"
#include "input/server/axes/joystick_axes.h"
#include "input/server/game_cycle/game_audits.h"
#include "input/server/game_cycle/game_state_machine.h"
#include "input/server/game_cycle/soak_test.h"
#include "input/server/input_effects.h"
#include "input/server/notice_blinker.h"
#include "input/server/switches/motion_disable.h"
#include "input/server/switches/operator_switches.h"
#include "input/server/vcr/vcr_control.h"
#include "input/server/volume/volume_control.h"
#include "input/server/watchdog/daily_reset.h"
#include "input/server/watchdog/watchdog.h"
#include "input/server/watchdog/watchdog_expiry.h"
#include "platform/clock.h"
#include "platform/periodic_timer.h"

namespace krv::input {

inline constexpr uint32_t kPollPeriodMs = 100;

struct JoyInfo {
  int32_t x = 0, y = 0, z = 0;
  uint32_t pov = 0xFFFFFFFFu;
  uint32_t buttons = 0;
};

struct AttachInfo {
  std::string appName;
  int32_t handle = 0;
};

class InputObject {
 public:
  struct Options {
    Options(bool startPoll = true) : startPollTimer(startPoll) {}
    // The real server starts the poll timer at construction; tests call pollTick.
    bool startPollTimer = true;
    // Seams for tests: the game's answer to a watchdog warning (default: the named
    // events), the VCR's serial port (default: the termios device) and its pauses
    // (default: sleeping).
    WatchdogAcknowledge* watchdogAcknowledge = nullptr;
    VcrControl::Opener serialOpener;
    VcrControl::Pause pause;
  };

  InputObject(platform::Clock& clock, InputEffects& effects, Mixer& mixer, SoundPlayer& sounds, Options options);
  ~InputObject();
  InputObject(const InputObject&) = delete;
  InputObject& operator=(const InputObject&) = delete;

  // --- IKrvInput, in slot order ---
  // callerPid: the process that sent the call (the game when no shell process id is known).
  // KRV_SUCCESS, or kAttachNotSetUp when the game key has no game record (the game is
  // closed as the cabinet's reset does; the caller is told why).
  int32_t Attach(const std::string& appName, int32_t handle, int32_t flags, int callerPid);
  int32_t Detach();
  int32_t GetLastError();
  int32_t ServicePeekLastError();  // the last error, left for the game that waits for it
  int32_t GetNumCoins();
  int32_t GetCoinsPerPlay();
  int32_t GetSufficientCredit();
  int32_t DeductPlay();
  int32_t GetCoinMode();
  int32_t SetCoinMode(int32_t mode);
  int32_t GetCoinType();
  int32_t GetMotionEnabled();
  int32_t GetVolumeMode();
  int32_t SetVolumeMode(int32_t mode);
  int32_t GetVolume();
  JoyInfo GetJoyInfo();
  int32_t SetJoyRange(int32_t axis, int32_t min, int32_t max);
  int32_t SimulateCoin();
  int32_t SimulateMotionSwitch(int32_t state);
  int32_t SimulateOperatorSwitch();
  int32_t EnableWatchdog();
  int32_t DisableWatchdog();
  int32_t PulseWatchdog();
  AttachInfo ServiceGetAttach();                   // _GetAttach
  int32_t ServiceGetJoyCalibrationMode();          // _JoyCalibrationMode get
  int32_t ServiceSetJoyCalibrationMode(int32_t m); // _JoyCalibrationMode put
  int32_t ServiceCalibrate(int32_t axis, int32_t ival, int32_t& pVal);                         // _Calibrate
  int32_t ServiceGetCalibration(int32_t axis, int32_t& min, int32_t& max, int32_t& center);    // _GetCalibration
  int32_t ServiceSetCalibration(int32_t axis, int32_t min, int32_t max, int32_t center);       // _SetCalibration
  int32_t ServiceSaveCalibration();                                                            // _SaveCalibration
  int32_t MotionTutorial(std::string& bmpEnable, std::string& bmpDisable);
  int32_t EndPlay();
  int32_t StartPlay();
  int32_t SetOutput(uint32_t bits);
  int32_t SetWatchdogTimerTimeout(int32_t millis);
  int32_t GetJoyRange(int32_t axis, int32_t& min, int32_t& max);
  // Not in the type library: starts the poll timer (nothing when it runs; error 80 when
  // it cannot be created).
  int32_t StartPollTimer(uint32_t periodMs);

  // Driver library file and whether it is bound (for service tools).
  void ServiceGetDriverInfo(std::string& file, bool& bound);
  // _GetDriverState: the record exactly as the driver handed it over at its last poll (or
  // at InitInput), before the server fills the axes the driver does not have; all zeros
  // without a driver. True when a driver is bound.
  bool ServiceGetDriverState(InputState& record);

  // The 100 ms poll tick (run by the periodic timer in the server).
  void pollTick();

  // Read-only views for tests and tools.
  int32_t gameState();
  int32_t motionDisableFlags();
  uint32_t outputWord();
  int32_t pendingMeterPulses();
  int32_t volumeDirection();

 private:
  // Settings loaded at start and when leaving raw mode.
  void loadSettings();
  void bindDriver();
  std::string findGameProcessLocked(int& pid);
  // Attach under the lock; true when the VCR's start command is due (first game after a boot).
  bool attachLocked(const std::string& appName, int32_t handle, int callerPid, bool& notSetUp);
  // The driver poll and the controls of its record (under the lock).
  JoyInfo joyInfoLocked();
  void switchProcessing(uint32_t buttons);
  void takeCoinsAndDrop();
  void coinDrop(int mechanism, int pulses);
  void sendOutput();
  void noticeStep();
  void volumeStep(bool newPress);
  void creditSoundStep(bool coinEvent);
  void operatorConsoleRequest(bool updateRunOpCons);
  void statisticsRequest();
  void clearAttachment();
  void resetCabinet(bool withReboot);
  void setGameState(int32_t state);
  class ExpirySteps;      // the object's side of a watchdog expiry
  void watchdogExpiry();  // on the watchdog's expiry thread, without the lock
  void dailyResetCheck(bool activity);  // without the lock

  platform::Clock& clock_;
  InputEffects& effects_;
  std::recursive_mutex mutex_;  // "KrvInput Mutex", the object lock

  DriverPoll poll_;
  JoystickAxes axes_;
  static constexpr uint32_t kAuditRetryMs = 5000;  // audits kept from a failed write are tried again
  uint32_t lastAuditRetry_ = 0;

  // Attachment.
  std::string gameId_, appsKey_, logKey_, exePath_;
  int gamePid_ = 0;
  int32_t windowHandle_ = 0;
  bool attached_ = false;

  int32_t lastError_ = 0;

  CoinCredits credits_;
  VolumeControl volume_;
  CreditSound creditSound_;
  MotionDisable motion_;
  OperatorSwitches switches_;
  uint32_t lastButtons_ = 0;

  AuditSampler audits_;
  SoakTest soak_;
  std::unique_ptr<VcrControl> vcrControl_;
  std::unique_ptr<GameStateMachine> stateMachine_;

  // Watchdog and daily reset (the watchdog is created last and destroyed first).
  std::unique_ptr<NamedEventAcknowledge> ownAcknowledge_;
  WatchdogAcknowledge* acknowledge_ = nullptr;
  DailyReset dailyReset_;

  int32_t normalMode_ = 1;  // _JoyCalibrationMode
  NoticeBlinker notices_;

  // Settings read at start.
  uint32_t hardwareVersion_ = 0;
  uint32_t krvDev_ = 0;
  uint32_t controlType_ = 0;
  std::string rootPath_;
  uint32_t krvStats_ = 0;
  uint32_t krvMonkey_ = 0;
  uint32_t vcr_ = 0;

  std::unique_ptr<platform::PeriodicTimer> pollTimer_;
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace krv::input
