// The input object in-process: the scripted test driver loaded through the real plug-in
// path, the manual clock, and the effects recorded.
#include "input/server/input_object.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/drivers/testdriver/test_board.h"
#include "input/server/tests/fakes.h"
#include "platform/debug_out.h"
#include "platform/plugin.h"

namespace krv::input {
namespace {

using testing::FakeEffects;
using testing::FakeMixer;
using testing::FakeSounds;

constexpr const char* kLog = "Software\\Korvane\\Log";
constexpr const char* kApps = "Software\\Korvane\\Apps";

// The fixture keeps its own copy of the board and writes it out for the driver. A test normally
// sets settings and board, calls start(), and then alternates setBoard() with tick(). Many tests
// tick once before they press a switch, because a switch that is already held while the settings
// load is ignored until it is released.
class InputObjectTest : public ::testing::Test {
 protected:
  InputObjectTest() {
    board = testdriver::defaultBoard();
    writeBoard();
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    std::string error;
    // Loads the same library that the server will bind, so the test can call the driver's extra
    // exports and read the counters that the server's own polls change. The result may be null;
    // control() then returns null and the tests assert on that.
    control_ = platform::Plugin::load(testkit::buildLibDir() + "/in_test.so", &error);
  }
  // The object has to end while the test world, the clock and the fakes it refers to are still
  // there.
  ~InputObjectTest() override { input.reset(); }

  // A separate void function because ASSERT_TRUE cannot stand directly in a constructor. A failure
  // leaves this function but not its caller.
  void writeBoard() { ASSERT_TRUE(testdriver::writeBoard(board)); }
  // Changes the board, then lets the server see it on the next ticks.
  void setBoard(const std::function<void(InputState&)>& change) {
    // Changes add up, since they apply to the fixture's copy and not to a fresh default board. A
    // switch stays pressed until a later change sets it back.
    change(board);
    writeBoard();
  }

  // Without the poll timer the object polls on tick() or on demand, so tests can state exactly how
  // many ticks have passed.
  void start(bool pollTimer = false) {
    input = std::make_unique<InputObject>(clock, effects, mixer, sounds, InputObject::Options{pollTimer});
  }
  // Moves the clock before the poll. The step of 100 ms is well above the driver's 16 ms polling
  // limit, so a tick sees the current board.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(100);
      input->pollTick();
    }
  }
  // F is the full pointer type of the exported function. The compiler cannot check it against the
  // library, so it has to match the driver's declaration.
  template <class F>
  F control(const char* name) {
    return control_ ? control_->function<F>(name) : nullptr;
  }
  // The launchGame value is what makes the game known: Attach treats a game without such a record
  // as a setup error.
  void addGame(const std::string& key) {
    std::string k = std::string(kApps) + "\\" + key;
    writeText(k.c_str(), "launchGame", "C:\\Games\\" + key + "\\game.exe -full");
    writeText(k.c_str(), "name", "Game " + key);
  }
  // Gives -1 for an absent value, which the tests use to show that a level was not written.
  float textFloat(const char* key, const char* name) {
    float f = -1;
    readSetting(key, name, "%f", &f);
    return f;
  }
  void setFloat(const char* key, const char* name, float f) { writeSetting(key, name, "%f", &f); }

  testkit::TestWorld world_;
  std::unique_ptr<platform::Plugin> control_;
  platform::ManualClock clock;
  FakeEffects effects;
  FakeMixer mixer;
  FakeSounds sounds;
  InputState board{};
  // Declared last, so it would be destroyed before the members it refers to even without the
  // explicit reset.
  std::unique_ptr<InputObject> input;
};

// ------------------------------------------------------------------ driver binding

TEST_F(InputObjectTest, DriverIsChosenByHardwareVersionAndWrittenBackWhenInputLibIsAbsent) {
  // Covers the edges of the ranges: 2, 3 and 6 share one library, and 7 starts the next, which 12
  // still uses.
  struct Case {
    uint32_t hardwareVersion;
    const char* library;
  } cases[] = {{0, "in_dinput.dll"}, {1, "in_serial.dll"}, {2, "in_hidcard.dll"}, {3, "in_hidcard.dll"},
               {6, "in_hidcard.dll"}, {7, "in_usbio.dll"}, {12, "in_usbio.dll"}};
  // The board drivers are built beside the tests; each name chosen is found first in the
  // install root's lib folder, where the test driver stands in for it, so no real serial
  // port, HID board or joystick of this machine is opened.
  std::filesystem::create_directories(world_.root() + "/lib");
  for (const Case& c : cases) {
    std::string base(c.library, std::strlen(c.library) - 4);
    std::string standIn = world_.root() + "/lib/" + base + ".so";
    // Creating a link fails when the name exists, so a leftover is removed first. Several cases
    // use the same name.
    std::filesystem::remove(standIn);
    std::filesystem::create_symlink(testkit::buildLibDir() + "/in_test.so", standIn);
    // The previous round wrote its chosen name back. Unless that is deleted, the stored name would
    // win and the hardware version would not be consulted.
    deleteSetting(kRootKey, "InputLib");
    writeDword(kRootKey, "HardwareVersion", c.hardwareVersion);
    start();
    EXPECT_EQ(readText(kRootKey, "InputLib", ""), c.library) << c.hardwareVersion;
    EXPECT_EQ(input->GetLastError(), 0) << "the chosen name was bound from the install root";
    std::string file;
    bool bound = false;
    input->ServiceGetDriverInfo(file, bound);
    EXPECT_TRUE(bound);
    EXPECT_EQ(file, c.library);  // the log names the stand-in path that was bound
    // The object is destroyed before its link is removed and before the next round changes the
    // settings.
    input.reset();
    std::filesystem::remove(standIn);
  }
}

TEST_F(InputObjectTest, UnusableDriverLeavesTheServerRunningWithoutOne) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"missing library", [&] { writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_absent.so"); }},
      {"no PollInput export", [&] { writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test_nopoll.so"); }},
      {"InitInput fails", [&] {
         // Makes the next InitInput fail, inside the library instance that the server shares with
         // the test. The ASSERT leaves just this lambda.
         auto fail = control<void (*)()>("TestDriverFailNextInit");
         ASSERT_NE(fail, nullptr);
         fail();
       }},
  };
  for (const Case& c : cases) {
    // Restores a good path for every case. The last case does not write the setting itself, so it
    // would otherwise fail for the previous case's reason.
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    c.arrange();
    start();
    EXPECT_EQ(input->GetLastError(), kErrorNoDriver) << c.what;
    JoyInfo j = input->GetJoyInfo();
    EXPECT_EQ(j.x, 127) << c.what;
    EXPECT_EQ(j.y, 127) << c.what;
    EXPECT_EQ(j.z, 126) << "127 scaled on the linear throttle: " << c.what;
    EXPECT_EQ(j.pov, 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(j.buttons, 0u) << c.what;
    // Reading the error clears it, so finding it again here means that GetJoyInfo set it anew
    // after the check above.
    EXPECT_EQ(input->GetLastError(), kErrorNoDriver) << "every GetJoyInfo sets it: " << c.what;
    // Coins, credits and ticks have to work without a driver, since the server stays up for its
    // other callers.
    input->SimulateCoin();
    tick(3);
    EXPECT_EQ(input->GetNumCoins(), 1) << c.what;
    input.reset();
  }
}

TEST_F(InputObjectTest, ThirdAxisOfATwoAxisDriverReads127WithRange0To255) {
  // The board claims two axes but still carries values for a third. The server must not use them:
  // it reports 127 on 0 to 255, not 0 on a range up to 1023.
  setBoard([](InputState& s) {
    s.numAxes = 2;
    s.axis[2] = 0;
    s.axisMax[2] = 1023;
  });
  start();
  int32_t min = -1, max = -1;
  ASSERT_EQ(input->GetJoyRange(KRVJOY_THROTTLE, min, max), kResultOk);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255);
  // In raw mode the values come through without calibration, so the 10 set on the first axis can
  // be compared directly.
  input->ServiceSetJoyCalibrationMode(0);  // raw values
  setBoard([](InputState& s) { s.axis[0] = 10; });
  tick();
  EXPECT_EQ(input->GetJoyInfo().z, 127);
  EXPECT_EQ(input->GetJoyInfo().x, 10);
}

TEST_F(InputObjectTest, DriverStateIsTheRecordTheDriverLastReturnedUntouchedByTheServer) {
  // A two-axis board: the server reads its throttle as 127 on 0..255, but the record the
  // service operation returns keeps the driver's own values.
  setBoard([](InputState& s) {
    s.numAxes = 2;
    s.axis[2] = 5;
    s.axisMax[2] = 1023;
    s.coinCount[1] = 3;
  });
  start();
  InputState record{};
  ASSERT_TRUE(input->ServiceGetDriverState(record));
  // Compares the whole record and not single fields, so an adjustment by the server anywhere in it
  // would show.
  EXPECT_EQ(std::memcmp(&record, &board, sizeof board), 0) << "the record InitInput filled";
  int32_t min = -1, max = -1;
  ASSERT_EQ(input->GetJoyRange(KRVJOY_THROTTLE, min, max), kResultOk);
  EXPECT_EQ(max, 255) << "the server itself uses its own throttle range";

  auto polls = control<int (*)()>("TestDriverPollCount");
  ASSERT_NE(polls, nullptr);
  setBoard([](InputState& s) {
    s.axis[0] = 200;
    s.pov = 9000;
    s.button[3] = 1;
    s.emo = 0;
    s.aux[0] = 1;
    s.opSwitch[kOpSwitchServ] = 1;
    s.coinCount[0] = 4;
  });
  // The counter is read after the board has changed. If the service call polled, both the counter
  // and axis 0 would give it away.
  int before = polls();
  ASSERT_TRUE(input->ServiceGetDriverState(record));
  EXPECT_EQ(polls(), before) << "reading the record does not poll the driver";
  EXPECT_EQ(record.axis[0], 127) << "still the last polled record";
  tick();
  ASSERT_TRUE(input->ServiceGetDriverState(record));
  EXPECT_EQ(std::memcmp(&record, &board, sizeof board), 0) << "the record of the last poll";
  EXPECT_EQ(record.axis[2], 5);
  EXPECT_EQ(record.axisMax[2], 1023);
  tick();
  EXPECT_EQ(input->GetNumCoins(), 4) << "coins are still taken from the polls, once";
}

TEST_F(InputObjectTest, DriverStateWithoutADriverIsEmptyAndUnbound) {
  writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_absent.so");
  start();
  InputState record;
  // Fills the record with a nonzero pattern, so the zeros checked below must come from the call
  // and not from the initial memory.
  std::memset(&record, 0x5A, sizeof record);
  EXPECT_FALSE(input->ServiceGetDriverState(record));
  const InputState empty{};
  EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
}

TEST_F(InputObjectTest, GetJoyInfoReportsCalibrationCentresUntilAnAxisMoves) {
  setBoard([](InputState& s) {
    s.axis[0] = 240;
    s.axis[1] = 10;
  });
  start();
  // The axes already stand away from the centre at start, but three polls with unchanged values do
  // not count as movement.
  tick(3);
  JoyInfo before = input->GetJoyInfo();
  EXPECT_EQ(before.x, 127);
  EXPECT_EQ(before.y, 127);
  // One step from 240 to 241 on the first axis is enough. It releases the second axis too, which
  // has not moved and now reads below 40.
  setBoard([](InputState& s) { s.axis[0] = 241; });
  tick();
  JoyInfo after = input->GetJoyInfo();
  EXPECT_GT(after.x, 200);
  EXPECT_LT(after.y, 40);
}

TEST_F(InputObjectTest, DriverIsPolledAtMostOnceIn16Ms) {
  start();
  auto polls = control<int (*)()>("TestDriverPollCount");
  ASSERT_NE(polls, nullptr);
  // More than 16 ms after the start, so this call certainly polls and gives the count to compare
  // with.
  clock.advanceMs(20);
  input->GetJoyInfo();
  int first = polls();
  input->GetJoyInfo();
  // 15 ms after the last poll the stored state is used again; one more millisecond reaches 16 and
  // polls.
  clock.advanceMs(15);
  input->GetJoyInfo();
  EXPECT_EQ(polls(), first);
  clock.advanceMs(1);
  input->GetJoyInfo();
  EXPECT_EQ(polls(), first + 1);
}

TEST_F(InputObjectTest, ButtonWordCarriesButtonsEmoAuxAndOperatorSwitches) {
  setBoard([](InputState& s) {
    s.button[0] = 1;
    s.button[4] = 1;
    s.button[7] = 1;  // beyond numButtons: ignored
    s.aux[2] = 1;
    s.opSwitch[kOpSwitchVolDown] = 1;
  });
  start();
  tick();
  // The EMO bit is set although the test did not touch it: the input reads 1 while the emergency
  // stop is not pressed. Index 2 of aux is the third input, hence KRVOP_AUX3.
  EXPECT_EQ(input->GetJoyInfo().buttons, (1u << 0) | (1u << 4) | (1u << KRVOP_EMO) | (1u << KRVOP_AUX3) | (1u << KRVOP_VOLDOWN));
}

TEST_F(InputObjectTest, AxisIndexOutsideTheRangeFailsAndChangesNothing) {
  start();
  // Four distinct values that no range here uses, so a failing call that still wrote to its
  // outputs would be noticed. The valid indexes are 0 to 2, and the calls try 3, -1 and 7.
  int32_t min = 11, max = 22, center = 33, value = 44;
  EXPECT_EQ(input->SetJoyRange(3, 0, 100), kResultFail);
  EXPECT_EQ(input->GetJoyRange(-1, min, max), kResultFail);
  EXPECT_EQ(input->ServiceGetCalibration(3, min, max, center), kResultFail);
  EXPECT_EQ(input->ServiceCalibrate(7, 5, value), kResultFail);
  EXPECT_EQ(min, 11);
  EXPECT_EQ(max, 22);
  EXPECT_EQ(value, 44);
  ASSERT_EQ(input->GetJoyRange(0, min, max), kResultOk);
  EXPECT_EQ(max, 255);
}

// ------------------------------------------------------------------ switches

TEST_F(InputObjectTest, MotionSwitchBackOnHoldsMotionDisabledFor5Seconds) {
  start();
  tick();
  // A 1 on this input means that motion is switched off, and a 0 that it is on again.
  setBoard([](InputState& s) { s.aux[0] = 1; });
  tick();
  EXPECT_EQ(input->motionDisableFlags(), kMotionSwitchOff);
  EXPECT_EQ(effects.setEvents.back(), KRV_MOTION_DISABLE);
  setBoard([](InputState& s) { s.aux[0] = 0; });
  tick();
  // The hold takes over from the switch flag in the same tick, so there is no moment in between at
  // which motion would be enabled.
  EXPECT_EQ(input->motionDisableFlags(), kMotionResumeHold);
  EXPECT_EQ(effects.setEvents.back(), KRV_MOTION_DISABLE);
  // Enable events may have been set before the hold began, so the test compares with this count
  // and not with zero.
  int enables = effects.eventCount(KRV_MOTION_ENABLE);
  tick(50);  // 5.0 s: not yet more than 5 s
  EXPECT_EQ(effects.eventCount(KRV_MOTION_ENABLE), enables);
  tick();
  EXPECT_EQ(effects.eventCount(KRV_MOTION_ENABLE), enables + 1);
  EXPECT_EQ(input->motionDisableFlags(), 0);
  EXPECT_EQ(readDword(kRootKey, "MotionDisable", 99), 0u);
}

TEST_F(InputObjectTest, EmergencyStopDisablesMotionAndMotionEnabled) {
  start();
  tick();
  EXPECT_EQ(input->GetMotionEnabled(), 1);
  // The emergency stop input is inverted: 0 means pressed.
  setBoard([](InputState& s) { s.emo = 0; });
  tick();
  EXPECT_EQ(input->GetMotionEnabled(), 0);
  EXPECT_EQ(readDword(kRootKey, "MotionDisable", 0), 1u);
}

TEST_F(InputObjectTest, SimulatedMotionSwitchActsOnlyWithoutBoardMotionSwitches) {
  // Without board switches the simulated state decides. With four of them the simulated 0 is
  // ignored and motion stays enabled.
  struct Case {
    int32_t boardSwitches, state, enabledAfter;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {4, 0, 1}};
  for (const Case& c : cases) {
    setBoard([&](InputState& s) { s.numMotionSwitches = c.boardSwitches; });
    start();
    input->SimulateMotionSwitch(c.state);
    EXPECT_EQ(input->GetMotionEnabled(), c.enabledAfter) << c.boardSwitches << "/" << c.state;
    input.reset();
  }
}

TEST_F(InputObjectTest, EmergencyStopDuringAGameShowsNotice1) {
  // With a price of 0 DeductPlay needs no coins, which is the shortest way into STATE_GAME.
  writeDword(kRootKey, "CoinsPerPlay", 0);
  addGame("jet");
  start();
  input->Attach("jet", 0, 0, 777);
  input->DeductPlay();
  ASSERT_EQ(input->gameState(), STATE_GAME);
  setBoard([](InputState& s) { s.emo = 0; });
  tick();
  ASSERT_EQ(effects.count(KRV_MESSAGE), 1);
  EXPECT_EQ(effects.broadcasts.back().wParam, static_cast<uint32_t>(kNoticeEmergencyStop));
  // The same notice is broadcast twice: with lParam 1 to show it when the stop is pressed, and
  // with 0 to take it away on release.
  EXPECT_EQ(effects.broadcasts.back().lParam, 1);
  setBoard([](InputState& s) { s.emo = 1; });
  tick();
  EXPECT_EQ(effects.broadcasts.back().message, KRV_MESSAGE);
  EXPECT_EQ(effects.broadcasts.back().lParam, 0);
}

TEST_F(InputObjectTest, NoMotionPlatformMeansNoMotionEvents) {
  // The driver name is recognised with a folder in front and in capitals. With this driver even a
  // pressed emergency stop leaves GetMotionEnabled at 1.
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\MDI_NONE.DLL");
  start();
  setBoard([](InputState& s) { s.emo = 0; });
  tick(3);
  EXPECT_EQ(effects.eventCount(KRV_MOTION_DISABLE) + effects.eventCount(KRV_MOTION_ENABLE), 0);
  EXPECT_EQ(input->GetMotionEnabled(), 1);
}

TEST_F(InputObjectTest, TestHeldForSeveralTicksGivesOneOperatorConsoleRequest) {
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchTest] = 1; });
  // Held for 600 ms, the switch acts on the change from released to pressed and not on every tick.
  tick(6);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0), 1u);
}

TEST_F(InputObjectTest, SwitchHeldWhileSettingsLoadActsOnlyAfterReleaseAndNewPress) {
  setBoard([](InputState& s) {
    s.opSwitch[kOpSwitchTest] = 1;
    s.opSwitch[kOpSwitchServ] = 1;
  });
  start();
  tick(3);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 0);
  EXPECT_EQ(input->GetNumCoins(), 0);
  // The release has to be seen by a tick of its own. Without it the server would see no change and
  // the new press would go unnoticed.
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchTest] = s.opSwitch[kOpSwitchServ] = 0; });
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchTest] = s.opSwitch[kOpSwitchServ] = 1; });
  tick();
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
}

TEST_F(InputObjectTest, TestWithBothVolumeButtonsAsksForTheOperatorMenuWithBit4) {
  start();
  tick();
  // The volume buttons go down one tick before TEST, so they are already held when its press is
  // noticed.
  setBoard([](InputState& s) {
    s.opSwitch[kOpSwitchVolUp] = s.opSwitch[kOpSwitchVolDown] = 1;
  });
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchTest] = 1; });
  tick();
  // 5 is the 1 of a plain request plus 4 for the two volume buttons.
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0), 5u);
}

TEST_F(InputObjectTest, OperatorConsoleRequestClosesTheGameFromTheShellProcessId) {
  addGame("jet");
  writeDword(kApps, "ProcessId", 5555);
  effects.alive.insert(5555);
  start();
  // Offers three candidates: the handle 0x1234, the caller 777 and the shell's process 5555. The
  // live process from the settings wins.
  input->Attach("jet", 0x1234, 0, 777);
  tick();
  input->SimulateOperatorSwitch();
  ASSERT_EQ(effects.closeRequests.size(), 1u);
  EXPECT_EQ(effects.closeRequests[0], 5555);
  EXPECT_EQ(input->ServiceGetAttach().appName, "") << "the request detaches the game";
  EXPECT_EQ(input->gameState(), STATE_UNDEFINED);
}

TEST_F(InputObjectTest, FrontEndSelectionUsesLaunchProcessId) {
  addGame("jet");
  // The selected entry is Launch, so the process comes from LaunchProcessId. Both processes are
  // alive, so the selection alone decides between 5555 and 6666.
  writeText(kApps, "", "Launch");
  writeDword(kApps, "ProcessId", 5555);
  writeDword(kApps, "LaunchProcessId", 6666);
  effects.alive = {5555, 6666};
  start();
  input->Attach("jet", 0, 0, 777);
  input->SimulateOperatorSwitch();
  ASSERT_EQ(effects.closeRequests.size(), 1u);
  EXPECT_EQ(effects.closeRequests[0], 6666);
}

TEST_F(InputObjectTest, WithoutALiveShellProcessTheCallerOfAttachIsClosedNeverTheHandle) {
  addGame("jet");
  // A stored process counts only while it is alive. The 5555 is therefore passed over and the
  // caller 777 is used.
  writeDword(kApps, "ProcessId", 5555);  // not alive
  start();
  platform::DebugCapture log;
  input->Attach("jet", 0x1234, 0, 777);
  EXPECT_TRUE(log.contains("KrvInput: Attach: WARNING: Window not found from shell PID."));
  input->SimulateOperatorSwitch();
  ASSERT_EQ(effects.closeRequests.size(), 1u);
  EXPECT_EQ(effects.closeRequests[0], 777);
}

TEST_F(InputObjectTest, ServWithBothVolumeButtonsOnADevelopmentCabinetTestsTheWatchdog) {
  writeDword(kRootKey, "_KrvDev", 1);
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolUp] = s.opSwitch[kOpSwitchVolDown] = 1; });
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchServ] = 1; });
  tick();
  ASSERT_EQ(effects.pulsedEvents.size(), 1u);
  EXPECT_EQ(effects.pulsedEvents[0], KRV_WATCHDOG_RESET);
  // The combination replaces the service credit that SERV gives when pressed alone.
  EXPECT_EQ(input->GetNumCoins(), 0);
}

TEST_F(InputObjectTest, RawModeIgnoresTestServAndVolumeButtons) {
  start();
  input->ServiceSetJoyCalibrationMode(0);
  tick();
  setBoard([](InputState& s) {
    s.opSwitch[kOpSwitchTest] = s.opSwitch[kOpSwitchServ] = s.opSwitch[kOpSwitchVolUp] = 1;
  });
  // A full second is long enough for the volume repeat to start as well, so neither the press nor
  // the repeat gets through.
  tick(10);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG) + effects.count(KRV_COIN_MSG) + effects.count(KRV_VOLUME_MSG), 0);
  EXPECT_EQ(input->volumeDirection(), 0);
}

TEST_F(InputObjectTest, StatisticsShortcutNeedsButtons0To4HeldForMoreThan10SecondsInAttract) {
  writeDword(kRootKey, "_KrvStats", 1);
  start();
  input->SetVolumeMode(KRVVOL_ATTRACT);
  ASSERT_EQ(input->gameState(), STATE_ATTRACT);
  setBoard([](InputState& s) {
    for (int i = 0; i < 5; ++i) s.button[i] = 1;
  });
  // A hundred ticks with the buttons held are not enough; the next one triggers the request. The
  // value 0x10 stands alone, without the 1 that a TEST request writes.
  tick(100);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 0);
  tick();
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0), 0x10u);
  EXPECT_EQ(input->gameState(), STATE_UNDEFINED);
}

// ------------------------------------------------------------------ attachment

TEST_F(InputObjectTest, GetAttachReturnsTheGameAndDetachesIt) {
  addGame("jet");
  start();
  input->Attach("jet", 99, 0, 777);
  AttachInfo first = input->ServiceGetAttach();
  EXPECT_EQ(first.appName, "jet");
  EXPECT_EQ(first.handle, 99);
  // The first call took the game away from the object, so a test that still needs the attachment
  // must not call this earlier.
  EXPECT_EQ(input->ServiceGetAttach().appName, "");
}

TEST_F(InputObjectTest, AttachOfAGameWithoutARecordWritesErrorRecordAndResets) {
  start();
  // The coin is there to show that a setup error keeps the credits too: the reset stores it in
  // ResetCoins.
  input->SimulateCoin();
  platform::DebugCapture log;
  input->Attach("ghost", 0, 0, 777);
  EXPECT_TRUE(log.contains("KrvInput: Attach: ERROR: Setup error."));
  std::string message;
  EXPECT_EQ(getError(&message), kErrorRecordSetup);
  EXPECT_NE(message.find("ghost"), std::string::npos);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0x2u);
  EXPECT_EQ(readDword(kRootKey, "ResetCoins", 0), 1u);
  EXPECT_EQ(effects.count(KRV_OPCONS_MSG), 1);
  input->DeductPlay();
  EXPECT_EQ(input->GetLastError(), kErrorDeductPlay) << "the game is not attached";
}

TEST_F(InputObjectTest, GameIdWithABackslashIsNotSetUp) {
  addGame("jet");
  // The nested key has a launchGame value, so a plain lookup would succeed. The backslash in the
  // id must be enough to refuse it.
  writeText("Software\\Korvane\\Apps\\jet\\Options", "launchGame", "x");
  start();
  input->Attach("jet\\Options", 0, 0, 777);
  EXPECT_EQ(getError(nullptr), kErrorRecordSetup);
}

TEST_F(InputObjectTest, SecondAttachOnCabinetHardwareCountsAResetAndReboots) {
  writeDword(kRootKey, "HardwareVersion", 3);
  addGame("jet");
  start();
  input->Attach("jet", 0, 0, 777);
  // A second Attach without a Detach in between is taken as a sign that the game died, so it is
  // counted under Resets and the cabinet reboots.
  input->Attach("jet", 0, 0, 777);
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\jet", "Resets", 0), 1u);
  EXPECT_EQ(effects.reboots, 1);
}

TEST_F(InputObjectTest, CreditsSurviveAResetThroughResetCoins) {
  writeDword(kRootKey, "ResetCoins", 7);
  start();
  EXPECT_EQ(input->GetNumCoins(), 7);
  // The stored value is removed once it has been credited; otherwise the next start would give the
  // same coins again.
  EXPECT_EQ(readSetting(kRootKey, "ResetCoins", nullptr, nullptr), kSettingsNotFound);
}

// ------------------------------------------------------------------ coins and credits

TEST_F(InputObjectTest, ThreePulsesWithCoinsPerPulse4Credit12CoinsAnd12MeterPulses) {
  // The settings count the mechanisms from 1 and the board from 0, so coinCount[1] goes with
  // CoinsPerPulse2 and numCoin2. Three pulses at 4 coins give 12.
  writeDword(kRootKey, "CoinsPerPulse2", 4);
  start();
  tick();
  auto outputs = control<int (*)()>("TestDriverOutputCount");
  ASSERT_NE(outputs, nullptr);
  int before = outputs();
  platform::DebugCapture log;
  setBoard([](InputState& s) { s.coinCount[1] = 3; });
  tick();
  EXPECT_TRUE(log.contains("KrvInput: CoinDrop: (+12) Total=12"));
  EXPECT_EQ(input->GetNumCoins(), 12);
  EXPECT_EQ(readDword(kLog, "numCoin2", 0), 12u);
  EXPECT_EQ(readDword(kLog, "totalCoins", 0), 12u);
  // The twelve coins of one poll are announced together, in one broadcast and one network event.
  ASSERT_EQ(effects.count(KRV_COIN_MSG), 1);
  EXPECT_EQ(effects.eventCount(KRV_NET_EVENT), 1);
  // Meter pulses are worked off over later ticks and not at once. Six seconds are enough for 12
  // pulses of two output changes, 24 in all.
  tick(60);
  EXPECT_EQ(input->pendingMeterPulses(), 0);
  EXPECT_EQ(outputs() - before, 24) << "each pulse switches the meter on and off";
  EXPECT_EQ(input->outputWord() & kCoinMeterBit, 0u);
}

TEST_F(InputObjectTest, CreditCountStopsAt420WhileAuditsCountEveryCoin) {
  writeDword(kRootKey, "CoinsPerPulse1", 100);
  start();
  tick();
  setBoard([](InputState& s) { s.coinCount[0] = 10; });
  tick();
  // A simulated coin counts like a pulse of the first mechanism, here 100 coins. The audits reach
  // 10 x 100 + 100 = 1100 while the credits stop at 420.
  input->SimulateCoin();
  EXPECT_EQ(input->GetNumCoins(), kCreditCap);
  EXPECT_EQ(readDword(kLog, "numCoin1", 0), 1100u);
  EXPECT_EQ(readDword(kLog, "totalCoins", 0), 1100u);
}

TEST_F(InputObjectTest, CoinsOfMechanismsTheDriverDoesNotAnnounceAreIgnored) {
  start();
  tick();
  setBoard([](InputState& s) { s.coinCount[2] = 5; });  // numCoinMechs is 2
  tick();
  EXPECT_EQ(input->GetNumCoins(), 0);
}

TEST_F(InputObjectTest, ServiceCreditAddsOneCoinWithoutMeterPulse) {
  // The 5 must have no effect: a service credit is one coin whatever a pulse is worth, and holding
  // the switch for three ticks still gives one.
  writeDword(kRootKey, "CoinsPerPulse1", 5);
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchServ] = 1; });
  tick(3);
  EXPECT_EQ(input->GetNumCoins(), 1);
  EXPECT_EQ(readDword(kLog, "serviceCoins", 0), 1u);
  EXPECT_EQ(readDword(kLog, "totalCoins", 0), 0u);
  EXPECT_EQ(input->pendingMeterPulses(), 0);
  ASSERT_EQ(effects.count(KRV_COIN_MSG), 1);
  EXPECT_EQ(effects.broadcasts.back().wParam, 0u);
}

TEST_F(InputObjectTest, CoinsInRawModeAreAnnouncedButNotCredited) {
  start();
  input->ServiceSetJoyCalibrationMode(0);
  input->SimulateCoin();
  EXPECT_EQ(effects.count(KRV_COIN_MSG), 1);
  EXPECT_EQ(input->GetNumCoins(), 0);
}

TEST_F(InputObjectTest, PlayAndContinuePrices) {
  // Without a setting a play costs 8. A continue takes its own price when that is above 0,
  // otherwise the play price, as in 4/0 giving 4. Free play wins over a continue price, as in 0/3
  // giving 0.
  struct Case {
    int64_t perPlay, perContinue;  // -1 = absent
    int32_t mode, price;
  } cases[] = {{-1, -1, KRVCOIN_NORMAL, 8}, {4, -1, KRVCOIN_CONTINUE, 4}, {4, 0, KRVCOIN_CONTINUE, 4},
               {4, 2, KRVCOIN_CONTINUE, 2},  {4, 2, KRVCOIN_NORMAL, 4},    {0, 3, KRVCOIN_CONTINUE, 0}};
  start();
  for (const Case& c : cases) {
    // Both values are deleted first so that a case with an absent price does not see the one
    // before it. The same object serves all cases, so the prices have to be read again after
    // start().
    deleteSetting(kRootKey, "CoinsPerPlay");
    deleteSetting(kRootKey, "CoinsPerContinue");
    if (c.perPlay >= 0) writeDword(kRootKey, "CoinsPerPlay", static_cast<uint32_t>(c.perPlay));
    if (c.perContinue >= 0) writeDword(kRootKey, "CoinsPerContinue", static_cast<uint32_t>(c.perContinue));
    input->SetCoinMode(c.mode);
    EXPECT_EQ(input->GetCoinsPerPlay(), c.price) << c.perPlay << "/" << c.perContinue << " mode " << c.mode;
  }
  EXPECT_EQ(input->gameState(), STATE_CONTINUE);
}

TEST_F(InputObjectTest, DeductPlayTakesThePriceAndCountsTheGame) {
  writeDword(kRootKey, "CoinsPerPlay", 2);
  addGame("jet");
  start();
  input->Attach("jet", 0, 0, 777);
  input->SimulateCoin();
  EXPECT_EQ(input->GetSufficientCredit(), 0);
  // One coin against a price of 2 is refused, and the coin stays.
  input->DeductPlay();
  EXPECT_EQ(input->GetLastError(), kErrorDeductPlay);
  EXPECT_EQ(input->GetNumCoins(), 1);
  input->SimulateCoin();
  input->SimulateCoin();
  EXPECT_EQ(input->GetSufficientCredit(), 1);
  input->DeductPlay();
  EXPECT_EQ(input->GetLastError(), 0);
  // Two more coins make 3, and the price of 2 leaves 1.
  EXPECT_EQ(input->GetNumCoins(), 1);
  EXPECT_EQ(input->gameState(), STATE_GAME);
  input->SetCoinMode(KRVCOIN_CONTINUE);
  // No continue price is set, so the continue also costs 2, and this coin completes it. The log
  // then shows 4 coins, 2 for the play and 2 for the continue, but a single game.
  input->SimulateCoin();
  input->DeductPlay();
  const char* log = "Software\\Korvane\\Log\\jet";
  EXPECT_EQ(readDword(log, "Coins", 0), 4u);
  EXPECT_EQ(readDword(log, "Games", 0), 1u);
  EXPECT_EQ(readDword(log, "Continues", 0), 1u);
}

TEST_F(InputObjectTest, DeductPlayWithoutAnAttachedGameIsRefused) {
  start();
  platform::DebugCapture log;
  input->DeductPlay();
  EXPECT_TRUE(log.contains("KrvInput: DeductPlay: Illegal call."));
  EXPECT_EQ(input->GetLastError(), kErrorDeductPlay);
  EXPECT_EQ(input->GetLastError(), 0) << "reading clears it";
}

TEST_F(InputObjectTest, FreePlayIsAlwaysSufficientDeductsNothingAndCountsTheGame) {
  writeDword(kRootKey, "CoinsPerPlay", 0);
  addGame("jet");
  start();
  input->Attach("jet", 0, 0, 777);
  EXPECT_EQ(input->GetSufficientCredit(), 1);
  input->DeductPlay();
  EXPECT_EQ(input->GetLastError(), 0);
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\jet", "Games", 0), 1u);
  input->SimulateCoin();
  ASSERT_EQ(sounds.played.size(), 1u);
  // With a price of 0 the credits cannot add up to whole plays, so the plain coin sound is played.
  EXPECT_NE(sounds.played[0].find("coin.wav"), std::string::npos);
}

TEST_F(InputObjectTest, CreditSoundWhenTheCreditsMakeWholePlays) {
  writeDword(kRootKey, "CoinsPerPlay", 2);
  start();
  input->SimulateCoin();
  // Coins that come close together share one sound, as the next test shows with 100 ms. The 300 ms
  // let the second coin play its own.
  clock.advanceMs(300);
  input->SimulateCoin();
  ASSERT_EQ(sounds.played.size(), 2u);
  EXPECT_EQ(sounds.played[0], world_.root() + "/coin.wav");
  EXPECT_EQ(sounds.played[1], world_.root() + "/credit.wav");
}

TEST_F(InputObjectTest, TwoCoins100MsApartPlayOneSoundAndTheBoostEnds5SecondsAfterTheLastCoin) {
  writeDword(kRootKey, "HardwareVersion", 1);
  setFloat(kRootKey, "VolumeMaster", 0.8f);
  setFloat(kRootKey, "VolumeAttract", 0.5f);
  start();
  input->SetVolumeMode(KRVVOL_ATTRACT);
  // 0.8 x 0.5 gives 40 percent in attract. A coin replaces the attract factor by 0.85 for a while,
  // which gives 68.
  EXPECT_EQ(mixer.speakerPercent(), 40);
  input->SimulateCoin();
  EXPECT_EQ(mixer.speakerPercent(), 68) << "0.8 x 0.85";
  tick();
  input->SimulateCoin();
  EXPECT_EQ(sounds.played.size(), 1u);
  // The second coin restarts the 5 seconds. After 50 ticks exactly 5.0 s have passed since it and
  // the boost still holds; the next tick ends it.
  tick(50);
  EXPECT_EQ(mixer.speakerPercent(), 68);
  tick();
  EXPECT_EQ(mixer.speakerPercent(), 40);
}

// ------------------------------------------------------------------ volume

TEST_F(InputObjectTest, LevelsOfBothModesWithTheGameVolumeReachTheSpeaker) {
  writeDword(kRootKey, "HardwareVersion", 1);
  setFloat(kRootKey, "VolumeMaster", 0.8f);
  setFloat(kRootKey, "VolumeAttract", 0.5f);
  addGame("jet");
  setFloat("Software\\Korvane\\Apps\\jet", "volume", 0.5f);
  start();
  input->Attach("jet", 0, 0, 777);
  // Master 0.8 times the game's volume 0.5 gives 40 percent, which is 26214 of 65535 after
  // rounding. The second control stays at its maximum.
  EXPECT_EQ(mixer.raw[0], static_cast<long>(40 * 0.01 * 65535 + 0.5));
  EXPECT_EQ(mixer.raw[1], 65535);
  input->SetVolumeMode(KRVVOL_ATTRACT);
  // All three factors apply to the speaker: 0.8 x 0.5 x 0.5 = 0.20. GetVolume reports just the one
  // that the current mode adjusts, so the game's own volume is not in it.
  EXPECT_EQ(mixer.speakerPercent(), 20);
  EXPECT_EQ(input->GetVolume(), 50) << "the attract factor, not the product";
  input->SetVolumeMode(KRVVOL_GAME);
  EXPECT_EQ(input->GetVolume(), 80);
}

TEST_F(InputObjectTest, LevelZeroWritesTheLowestNonzeroRawValues) {
  writeDword(kRootKey, "HardwareVersion", 1);
  setFloat(kRootKey, "VolumeMaster", 0.0f);
  start();
  // Level 0 is written as 1 and not as 0, on all three controls.
  EXPECT_EQ(mixer.raw[0], 1);
  EXPECT_EQ(mixer.raw[1], 1);
  EXPECT_EQ(mixer.raw[2], 1);
}

TEST_F(InputObjectTest, MissingMixerControlLeavesTheMixerUnchanged) {
  writeDword(kRootKey, "HardwareVersion", 1);
  mixer.present = false;
  start();
  EXPECT_GT(mixer.opens, 0);
  // The -1 is the fake's initial mark. The mixer was opened, but nothing was written to it.
  EXPECT_EQ(mixer.raw[0], -1);
}

TEST_F(InputObjectTest, DevelopmentPcChangesStoredLevelsButNeverTheMixer) {
  // No hardware version is set here, so the levels are kept in the settings but the mixer is not
  // even opened.
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolUp] = 1; });
  tick(10);
  EXPECT_GT(textFloat(kRootKey, "VolumeMaster"), 0.5f);
  EXPECT_EQ(mixer.opens, 0);
}

TEST_F(InputObjectTest, VolumeButtonStepsOnceThenRepeatsAfter450ThenEvery250Ms) {
  setFloat(kRootKey, "VolumeMaster", 0.5f);
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolUp] = 1; });
  tick();
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.51f);
  EXPECT_EQ(effects.count(KRV_VOLUME_MSG), 1);
  tick(4);  // 400 ms after the press
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.51f);
  // The first tick after 450 ms is the one at 500 ms. The repeat steps by 0.05 where the press
  // stepped by 0.01.
  tick();  // 500 ms
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.56f);
  // The 250 ms run from the step made at 500 ms, not from the 450 ms mark. The next step is
  // therefore due at 750 ms and is made by the tick at 800 ms, not by the one at 700 ms.
  tick(2);  // 700 ms
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.56f);
  tick();  // 800 ms
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.61f);
  EXPECT_EQ(effects.count(KRV_VOLUME_MSG), 3);
}

TEST_F(InputObjectTest, VolumeUpFrom097StepsTo098ThenClampsAt1) {
  setFloat(kRootKey, "VolumeMaster", 0.97f);
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolUp] = 1; });
  tick();
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 0.98f);
  // The first repeat would reach 0.98 + 0.05 = 1.03 and is held at 1.0.
  tick(20);
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), 1.0f);
}

TEST_F(InputObjectTest, VolumeDownInAttractChangesTheAttractFactorAndClampsAt0) {
  setFloat(kRootKey, "VolumeAttract", 0.04f);
  start();
  input->SetVolumeMode(KRVVOL_ATTRACT);
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolDown] = 1; });
  // The press takes 0.04 to 0.03, and the first repeat would go to -0.02, which is held at 0.
  tick(10);
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeAttract"), 0.0f);
  EXPECT_FLOAT_EQ(textFloat(kRootKey, "VolumeMaster"), -1.0f) << "master untouched (absent)";
}

TEST_F(InputObjectTest, CoinWhileAVolumeButtonIsHeldPlaysNoSound) {
  start();
  tick();
  setBoard([](InputState& s) { s.opSwitch[kOpSwitchVolUp] = 1; });
  tick();
  // The sound is suppressed but the coin is still credited.
  input->SimulateCoin();
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_EQ(input->GetNumCoins(), 1);
}

// ------------------------------------------------------------------ output and timer

TEST_F(InputObjectTest, SetOutputKeepsTheCoinMeterBit) {
  start();
  input->SimulateCoin();
  tick();  // meter on
  ASSERT_EQ(input->outputWord() & kCoinMeterBit, kCoinMeterBit);
  // The caller's bits replace the lower part of the word while the meter's bit stays on: 0x0003
  // and 0x8000 give 0x8003.
  input->SetOutput(0x0003);
  EXPECT_EQ(input->outputWord(), 0x8003u);
  auto last = control<uint32_t (*)()>("TestDriverLastOutput");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last(), 0x8003u);
  // The caller's word includes the meter's bit, but that bit belongs to the meter. Once the pulse
  // has ended it is off and 0x7FFF remains.
  input->SetOutput(0xFFFF);
  tick(4);
  EXPECT_EQ(input->outputWord(), 0x7FFFu);
}

TEST_F(InputObjectTest, CoinMeterMovesToBit1WithControlType2) {
  writeDword(kRootKey, "ControlType", 2);
  start();
  input->SimulateCoin();
  tick();
  EXPECT_EQ(input->outputWord(), kCoinMeterBitControlType2);
}

TEST_F(InputObjectTest, PeriodicTimerOnTheManualClockRunsThePollTick) {
  start(/*pollTimer=*/true);
  writeDword(kRootKey, "CoinsPerPulse1", 1);
  setBoard([](InputState& s) { s.coinCount[0] = 2; });
  // Nothing calls pollTick() here. Moving the manual clock by one period of 100 ms has to run it
  // through the object's own timer.
  clock.advanceMs(100);
  EXPECT_EQ(input->GetNumCoins(), 2);
}

TEST_F(InputObjectTest, WatchdogTimeoutBelow10MsIsRefusedWithError81) {
  start();
  // 9 is the largest refused value and 10 the smallest accepted one.
  input->SetWatchdogTimerTimeout(9);
  EXPECT_EQ(input->GetLastError(), kErrorWatchdog);
  input->SetWatchdogTimerTimeout(10);
  EXPECT_EQ(input->GetLastError(), 0);
}

TEST_F(InputObjectTest, InputProcIdIsPublishedWhileTheObjectLives) {
  start();
  // The defaults differ from the expected values, 0 here and 1 below, so an absent setting fails
  // both checks. After the object ends the value is present and 0.
  EXPECT_EQ(readDword(kRootKey, "InputProcID", 0), 4321u);
  input.reset();
  EXPECT_EQ(readDword(kRootKey, "InputProcID", 1), 0u);
}

}  // namespace
}  // namespace krv::input
