// Game states, audits, soak test, watchdog, daily reset and VCR inside the input object:
// the scripted test driver through the real plug-in path, the manual clock, the effects
// recorded, a recording serial line and a scripted watchdog answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/drivers/testdriver/test_board.h"
#include "input/server/input_object.h"
#include "input/server/tests/fakes.h"
#include "platform/debug_out.h"

namespace krv::input {
namespace {

constexpr const char* kApps = "Software\\Korvane\\Apps";
constexpr const char* kGameLog = "Software\\Korvane\\Log\\jet";
// 1'700'006'400 is a midnight (UTC); the manual clock's local time is UTC.
constexpr uint32_t kMidnight = 1'700'006'400u;

// Keeps byte 4 of each six-byte write and reports other lengths as written without recording them.
// The list belongs to the fixture because the input object owns the line itself and may destroy it
// before the test reads the commands.
struct CommandLine final : SerialLine {
  std::vector<int>* commands;
  explicit CommandLine(std::vector<int>* c) : commands(c) {}
  bool setRts(bool) override { return true; }
  long write(const uint8_t* d, size_t n) override {
    if (n == 6) commands->push_back(d[4]);
    return static_cast<long>(n);
  }
  void discardInput() override {}
};

// Answers at once instead of waiting, so on the manual clock a whole expiry is over when
// clock.advanceMs() returns. A test that wants an answered warning has to set answer before it
// moves the clock.
struct ScriptedAnswer final : WatchdogAcknowledge {
  bool answer = false;
  int warnings = 0;
  bool warnAndWait(uint32_t) override {
    ++warnings;
    return answer;
  }
};

// Tests write their settings first and then call start(), because the object reads much of its
// configuration while it is built. The object holds references to the clock, the fakes and the
// scripted answer, so these have to outlive it.
class InputObjectCycleTest : public ::testing::Test {
 protected:
  // The jet record with launchGame is needed here: Attach refuses a game without one and resets
  // instead. The driver path names the test library, so no real hardware is touched.
  InputObjectCycleTest() {
    // The default board without motion switches and with the hat at 0.
    InputState s = testdriver::defaultBoard();
    s.pov = 0;
    s.numMotionSwitches = 0;
    testdriver::writeBoard(s);
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
    writeText((std::string(kApps) + "\\jet").c_str(), "launchGame", "C:\\Games\\jet\\game.exe");
  }
  // Ends the object before any member is torn down, while the test world, the clock and the fakes
  // it uses still exist.
  ~InputObjectCycleTest() override { input.reset(); }

  // With the poll timer off, poll ticks come from ticks() alone and a test can count them. The
  // default pause returns immediately, so recorder pauses cost no real time. The opener counts its
  // calls, which lets a test prove that no port was opened.
  void start(VcrControl::Pause pause = [](uint32_t) {}) {
    InputObject::Options o;
    o.startPollTimer = false;
    o.watchdogAcknowledge = &answer;
    o.serialOpener = [this](const std::string& device) {
      ++opens;
      openedDevice = device;
      return std::make_unique<CommandLine>(&commands);
    };
    o.pause = std::move(pause);
    input = std::make_unique<InputObject>(clock, effects, mixer, sounds, o);
  }
  // The clock moves before the poll, so anything due on the clock, such as a watchdog expiry, has
  // already happened when the tick runs. Ten ticks make one second.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(100);
      input->pollTick();
    }
  }
  void seconds(int n) { ticks(n * 10); }
  // Starts from -1, which no audit value takes here, so an expected -1 means that the value was
  // not stored.
  float stored(const char* name) {
    float f = -1;
    readSetting(kGameLog, name, "%f", &f);
    return f;
  }

  testkit::TestWorld world_;
  // Starts at noon, hours away from the early morning times that the daily reset tests set for
  // themselves.
  platform::ManualClock clock{kMidnight + 12 * 3600};
  testing::FakeEffects effects;
  testing::FakeMixer mixer;
  testing::FakeSounds sounds;
  ScriptedAnswer answer;
  std::vector<int> commands;
  int opens = 0;
  std::string openedDevice;
  std::unique_ptr<InputObject> input;
};

// ---------------------------------------------------------------- states and audits

TEST_F(InputObjectCycleTest, AFullPlayIsAuditedAndEndPlayIsBroadcast) {
  // At one coin per play the two simulated coins pay for exactly the play and the one continue.
  // With a higher price the second DeductPlay would be refused and the state would stay at
  // STATE_CONTINUE.
  writeDword(kRootKey, "CoinsPerPlay", 1);
  start();
  input->Attach("jet", 0, 0, 777);
  input->SimulateCoin();
  input->SimulateCoin();
  input->StartPlay();
  EXPECT_EQ(input->gameState(), STATE_SELECT);
  seconds(4);
  input->DeductPlay();
  EXPECT_EQ(input->gameState(), STATE_GAME);
  seconds(56);
  input->SetCoinMode(KRVCOIN_CONTINUE);
  EXPECT_EQ(input->gameState(), STATE_CONTINUE);
  input->DeductPlay();
  EXPECT_EQ(input->gameState(), STATE_GAME);
  seconds(140);
  input->EndPlay();
  EXPECT_EQ(input->gameState(), STATE_ATTRACT);
  EXPECT_EQ(effects.count(KRV_ENDPLAY_MSG), 1);
  EXPECT_EQ(stored("AuditSamples"), 1.0f);
  // The play runs from StartPlay to EndPlay: 4 + 56 + 140 = 200 s. The first credit lasts until
  // the continue screen: 4 + 56 = 60 s.
  EXPECT_EQ(stored("AuditAverageGame"), 200.0f);
  EXPECT_EQ(stored("AuditAverageFirstCredit"), 60.0f);
  EXPECT_EQ(stored("AuditAverageContinues"), 1.0f);
  EXPECT_EQ(stored("AuditAverageSelect"), -1.0f);  // 4 s: not counted
}

// Thirty seconds pass after StartPlay, but without DeductPlay there is no paid play to sample. The
// end of play is still broadcast, because listeners need it either way.
TEST_F(InputObjectCycleTest, EndPlayWithoutAPaidPlayStoresNothing) {
  start();
  input->Attach("jet", 0, 0, 777);
  input->StartPlay();
  seconds(30);
  input->EndPlay();
  EXPECT_EQ(stored("AuditSamples"), -1.0f);
  EXPECT_EQ(effects.count(KRV_ENDPLAY_MSG), 1);
}

TEST_F(InputObjectCycleTest, AnOperatorRequestDuringAPlayDiscardsItsSamples) {
  writeDword(kRootKey, "CoinsPerPlay", 0);
  start();
  input->Attach("jet", 0, 0, 777);
  input->DeductPlay();
  input->SimulateOperatorSwitch();
  EXPECT_EQ(input->gameState(), STATE_UNDEFINED);
  // The operator request detached the game, so it is attached again before EndPlay. The EndPlay
  // that follows must not pick up the samples of the interrupted play.
  input->Attach("jet", 0, 0, 777);
  input->EndPlay();
  EXPECT_EQ(stored("AuditSamples"), -1.0f);
}

// ---------------------------------------------------------------- VCR

TEST_F(InputObjectCycleTest, VcrRecordsEachPlayAndStops30SecondsAfterIt) {
  writeDword(kRootKey, "VCR", 1);
  writeText(kRootKey, "SerialPort", "/dev/ttyVCR");
  writeDword(kRootKey, "CoinsPerPlay", 0);
  start();
  EXPECT_EQ(openedDevice, "/dev/ttyVCR");
  input->Attach("jet", 0, 0, 777);
  input->StartPlay();
  input->DeductPlay();
  EXPECT_EQ(commands, std::vector<int>{31});
  input->EndPlay();
  // 299 ticks are 29.9 s, one tick short of the stop. The next tick reaches 30.0 s and sends 27,
  // and the 40 s after that show that it is not sent again.
  ticks(299);
  EXPECT_EQ(commands, std::vector<int>{31});
  ticks(1);
  EXPECT_EQ(commands, (std::vector<int>{31, 27}));
  ticks(400);
  EXPECT_EQ(commands.size(), 2u);
}

TEST_F(InputObjectCycleTest, AVisitToTheOperatorConsoleKeepsThePendingPlayOver) {
  writeDword(kRootKey, "VCR", 1);
  writeDword(kRootKey, "CoinsPerPlay", 0);
  start();
  input->Attach("jet", 0, 0, 777);
  input->StartPlay();
  input->DeductPlay();
  input->EndPlay();  // 27 is due in 30 s
  seconds(10);
  input->SimulateOperatorSwitch();
  input->ServiceSetJoyCalibrationMode(0);  // the console opens
  seconds(5);
  // Reading the settings again must not drop the pending stop or start its 30 s afresh. By the
  // first check 10 + 5 + 14 = 29 s have passed since EndPlay, by the second 31 s, so a restarted
  // delay would fail the last line.
  input->ServiceSetJoyCalibrationMode(1);  // and closes: the settings are read again
  seconds(14);
  EXPECT_EQ(commands, std::vector<int>{31});
  seconds(2);
  EXPECT_EQ(commands, (std::vector<int>{31, 27}));
}

TEST_F(InputObjectCycleTest, FirstAttachAfterABootSendsSixteen) {
  writeDword(kRootKey, "VCR", 1);
  // The presence of the value asks for command 16, even when it is 0; the earlier VCR tests leave
  // it absent and see no 16. Attach deletes it, so the second Attach sends nothing more.
  writeDword(kRootKey, "InputInitFlags", 0);
  start();
  input->Attach("jet", 0, 0, 777);
  EXPECT_EQ(commands, std::vector<int>{16});
  EXPECT_EQ(readSetting(kRootKey, "InputInitFlags", nullptr, nullptr), kSettingsNotFound);
  input->Attach("jet", 0, 0, 777);
  EXPECT_EQ(commands, std::vector<int>{16});
}

// The recorder's 300 ms after command 16 keep neither the object nor the poll tick waiting.
TEST_F(InputObjectCycleTest, TheVcrStartPauseLeavesTheObjectFreeForOtherCalls) {
  writeDword(kRootKey, "VCR", 1);
  writeDword(kRootKey, "InputInitFlags", 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool inPause = false, release = false;
  // Holds just the pause after command 16 and lets other pauses pass at once. The 20 s limit ends
  // the wait even if the test fails to release it.
  start([&](uint32_t ms) {
    if (ms != kVcrFirstGamePauseMs) return;
    std::unique_lock lock(mutex);
    inPause = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  });
  // Attach needs a thread of its own, since it does not return until the pause lets go.
  std::thread attach([&] { input->Attach("jet", 0, 0, 777); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inPause; }));
  }
  // These calls would block here if Attach kept the object locked during its pause. They run on
  // another thread so that the test can time them instead of hanging with them.
  auto others = std::async(std::launch::async, [&] {
    input->SimulateCoin();
    clock.advanceMs(100);
    input->pollTick();
    return input->GetNumCoins();
  });
  // The 5 s wait is shorter than the 20 s limit of the pause. A blocked call is therefore reported
  // as not ready and cannot pass by finishing after the pause ran out.
  const bool finishedDuringThePause = others.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    // Setting the flag under the mutex keeps the change from falling between the waiter's check
    // and its sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  attach.join();
  EXPECT_TRUE(finishedDuringThePause) << "a coin and a poll tick waited for the VCR pause";
  EXPECT_EQ(others.get(), 1);
  EXPECT_EQ(commands, std::vector<int>{16});
  EXPECT_EQ(input->ServiceGetAttach().appName, "jet");
}

TEST_F(InputObjectCycleTest, VcrOffOpensNoPort) {
  // Sets up everything that would send commands 16, 31 and 27 if the VCR were on, and then runs
  // past the 30 s stop delay.
  writeDword(kRootKey, "InputInitFlags", 0);
  writeDword(kRootKey, "CoinsPerPlay", 0);
  start();
  input->Attach("jet", 0, 0, 777);
  input->StartPlay();
  input->DeductPlay();
  input->EndPlay();
  seconds(40);
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(commands.empty());
}

// ---------------------------------------------------------------- soak test

TEST_F(InputObjectCycleTest, SoakTestInsertsTheMissingCoinsInAttract) {
  writeDword(kRootKey, "_KrvMonkey", 1);
  writeDword(kRootKey, "CoinsPerPlay", 2);
  start();
  // Brings the object into the attract state without a game attached, which is where the soak test
  // inserts coins.
  input->SetVolumeMode(KRVVOL_ATTRACT);
  seconds(4);
  EXPECT_EQ(input->GetNumCoins(), 2);
  int coinsOn2 = 0;
  // The coins have to arrive as coin broadcasts with wParam 2. A service credit carries 0 there,
  // so the filter tells the two apart.
  for (const Broadcast& b : effects.broadcasts)
    if (b.message == KRV_COIN_MSG && b.wParam == 2) ++coinsOn2;
  EXPECT_EQ(coinsOn2, 2);
}

TEST_F(InputObjectCycleTest, SoakTestPressesTheTriggerInGame) {
  writeDword(kRootKey, "_KrvMonkey", 1);
  writeDword(kRootKey, "CoinsPerPlay", 0);
  start();
  input->Attach("jet", 0, 0, 777);
  input->StartPlay();
  // The trigger is down at 3.1 s and up again at 4.0 s, so the soak test produces a press and a
  // release and not a button that stays held.
  ticks(31);
  EXPECT_EQ(input->GetJoyInfo().buttons & 1u, 1u);
  ticks(9);
  EXPECT_EQ(input->GetJoyInfo().buttons & 1u, 0u);
}

// ---------------------------------------------------------------- watchdog

TEST_F(InputObjectCycleTest, AnUnansweredExpiryClosesTheGameAndKeepsTheCredits) {
  // Process 555 is both stored as the shell's process and alive, so the close request goes to it
  // and not to 777, the caller of Attach.
  effects.alive.insert(555);
  writeDword(kApps, "ProcessId", 555);
  start();
  input->Attach("jet", 0, 0, 777);
  input->SimulateCoin();
  input->SetWatchdogTimerTimeout(1000);
  platform::DebugCapture capture;
  // The expiry comes at twice the timeout: 2 x 1000 = 2000 ms. The scripted answer is false, so
  // the full reset follows within this call.
  clock.advanceMs(2000);
  EXPECT_EQ(answer.warnings, 1);
  EXPECT_TRUE(capture.contains("KrvInput: Watchdog Reset: Rebooting"));
  EXPECT_EQ(readDword(kGameLog, "Resets", 0), 1u);
  EXPECT_EQ(readDword(kRootKey, "ResetCoins", 0), 1u);
  EXPECT_EQ(readDword(kRootKey, "ResetTime", 0), clock.secondsSince1970());
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0x2u);
  EXPECT_EQ(effects.closeRequests, std::vector<int>{555});
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
  EXPECT_EQ(effects.reboots, 0) << "HardwareVersion 0: no reboot";
  EXPECT_EQ(input->ServiceGetAttach().appName, "");
}

TEST_F(InputObjectCycleTest, OnRealHardwareTheExpiryReboots) {
  writeDword(kRootKey, "HardwareVersion", 7);
  start();
  input->Attach("jet", 0, 0, 777);
  input->EnableWatchdog();  // the remembered 3000 ms
  // The remembered 3000 ms doubled gives 6000 ms. The hardware version is what turns the reset
  // into a reboot here.
  clock.advanceMs(6000);
  EXPECT_EQ(effects.reboots, 1);
}

TEST_F(InputObjectCycleTest, AnAnsweredExpiryOnlyCountsTheReset) {
  answer.answer = true;
  start();
  input->Attach("jet", 0, 0, 777);
  input->SetWatchdogTimerTimeout(100);
  platform::DebugCapture capture;
  // With a 100 ms timeout the expiry falls at 200 ms. The remaining 800 ms would hold further
  // expiries if the watchdog armed itself again after an answer.
  clock.advanceMs(1000);
  EXPECT_EQ(answer.warnings, 1) << "the watchdog stays disarmed";
  EXPECT_TRUE(capture.contains("KrvInput: Watchdog Reset: Reboot aborted"));
  EXPECT_EQ(readDword(kGameLog, "Resets", 0), 1u);
  EXPECT_EQ(readSetting(kRootKey, "ShellState", nullptr, nullptr), kSettingsNotFound);
  EXPECT_TRUE(effects.closeRequests.empty());
  EXPECT_EQ(input->ServiceGetAttach().appName, "jet");
}

TEST_F(InputObjectCycleTest, PulsesKeepTheWatchdogQuietAndDetachDisarmsIt) {
  start();
  input->Attach("jet", 0, 0, 777);
  input->SetWatchdogTimerTimeout(1000);
  // The pulses come every 900 ms, inside the 1000 ms timeout, for 18 s in all. Without them the
  // warning would come after 2 s.
  for (int i = 0; i < 20; ++i) {
    clock.advanceMs(900);
    input->PulseWatchdog();
  }
  EXPECT_EQ(answer.warnings, 0);
  input->Detach();
  clock.advanceMs(10000);
  EXPECT_EQ(answer.warnings, 0);
  input->Attach("jet", 0, 0, 777);
  // Had Detach kept the 1000 ms, the warning would come at 2000 ms. It comes at 6000 ms exactly,
  // as the checks at 5999 and one millisecond later show.
  input->EnableWatchdog();  // Detach restored 3000 ms
  clock.advanceMs(5999);
  EXPECT_EQ(answer.warnings, 0);
  clock.advanceMs(1);
  EXPECT_EQ(answer.warnings, 1);
}

TEST_F(InputObjectCycleTest, AnOperatorRequestDisarmsTheClosedGamesWatchdog) {
  start();
  input->Attach("jet", 0, 0, 777);
  input->SetWatchdogTimerTimeout(1000);
  input->SimulateOperatorSwitch();
  // Five times the 2 s that an armed watchdog would need.
  clock.advanceMs(10000);
  EXPECT_EQ(answer.warnings, 0);
  EXPECT_EQ(readSetting(kRootKey, "ResetCoins", nullptr, nullptr), kSettingsNotFound);
}

// A killed game leaves its watchdog armed; the console's raw mode stops it, so it never
// resets the cabinet under the operator. A game attached afterwards is watched again.
TEST_F(InputObjectCycleTest, RawModeStopsAWatchdogLeftArmedByADeadGame) {
  start();
  input->Attach("jet", 0, 0, 777);
  input->SetWatchdogTimerTimeout(1000);
  platform::DebugCapture capture;
  input->ServiceSetJoyCalibrationMode(0);
  clock.advanceMs(10000);
  EXPECT_EQ(answer.warnings, 0);
  EXPECT_FALSE(capture.contains("Watchdog Reset"));
  EXPECT_EQ(readDword(kGameLog, "Resets", 0), 0u);
  EXPECT_EQ(input->ServiceGetJoyCalibrationMode(), 0);

  // Leaving raw mode must allow arming again. The Resets count of 1 at the end belongs to this
  // second game alone, as it was still 0 after the first.
  input->ServiceSetJoyCalibrationMode(1);
  input->Attach("jet", 0, 0, 777);
  input->SetWatchdogTimerTimeout(1000);
  clock.advanceMs(2000);
  EXPECT_EQ(answer.warnings, 1) << "a game that stops pulsing still expires";
  EXPECT_EQ(readDword(kGameLog, "Resets", 0), 1u);
}

// On the real clock the expiry runs on its own thread. The server may end while it waits
// for the game's answer: the object then waits for the expiry, which still resets.
TEST_F(InputObjectCycleTest, DestroyingTheObjectDuringAnExpiryLetsTheResetFinish) {
  // The predicate is never true, so a notification cannot shorten the 300 ms. That keeps the
  // expiry in progress while the test destroys the object.
  struct UnansweredWarning final : WatchdogAcknowledge {
    std::mutex mutex;
    std::condition_variable changed;
    bool warned = false;
    bool warnAndWait(uint32_t) override {
      std::unique_lock lock(mutex);
      warned = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::milliseconds(300), [] { return false; });  // no answer
      return false;
    }
  } unanswered;
  InputObject::Options o;
  o.startPollTimer = false;
  o.watchdogAcknowledge = &unanswered;
  o.pause = [](uint32_t) {};
  input = std::make_unique<InputObject>(platform::systemClock(), effects, mixer, sounds, o);
  input->Attach("jet", 0, 0, 777);
  input->SimulateCoin();
  input->SetWatchdogTimerTimeout(10);
  {
    // Waits until the expiry is inside the warning. Destroying the object earlier could stop the
    // watchdog before it expired, and there would be no reset to check.
    std::unique_lock lock(unanswered.mutex);
    ASSERT_TRUE(unanswered.changed.wait_for(lock, std::chrono::seconds(10), [&] { return unanswered.warned; }));
  }
  // Returns after the expiry has finished, so the checks below need no waiting. It also has to
  // happen before the local unanswered goes out of scope, since the expiry thread still uses it.
  input.reset();
  EXPECT_EQ(readDword(kRootKey, "ResetCoins", 0), 1u);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0x2u);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
}

// ---------------------------------------------------------------- daily reset

TEST_F(InputObjectCycleTest, DailyResetAtThreeOClockWithAnHourOfClockOffset) {
  clock.setSeconds(kMidnight + 3 * 3600);
  writeDword(kRootKey, "ClockOffset", 3600);
  start();
  input->SetVolumeMode(KRVVOL_ATTRACT);
  // The first tick falls at 03:00:00.1, so after 6000 ticks the idle time is 599.9 s, just short
  // of ten minutes.
  seconds(600);
  EXPECT_EQ(readSetting(kRootKey, "ResetTime", nullptr, nullptr), kSettingsNotFound);
  seconds(2);  // ten idle minutes are over at the first tick after 03:10:00.1
  EXPECT_EQ(readDword(kRootKey, "ResetTime", 0), kMidnight + 3 * 3600 + 600);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0x2u);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
}

TEST_F(InputObjectCycleTest, NoDailyResetOutsideAttractOrInRawMode) {
  clock.setSeconds(kMidnight + 4 * 3600);
  start();
  // Both stretches exceed the ten idle minutes, first with the wrong volume mode and then in
  // attract but raw mode. Together they last 1400 s, so the clock ends at 04:23:20, within the
  // hour it started in.
  seconds(700);  // volume mode GAME
  input->SetVolumeMode(KRVVOL_ATTRACT);
  input->ServiceSetJoyCalibrationMode(0);
  seconds(700);
  EXPECT_EQ(readSetting(kRootKey, "ResetTime", nullptr, nullptr), kSettingsNotFound);
}

}  // namespace
}  // namespace krv::input
