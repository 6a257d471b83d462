// Whole runs of the console shell in the test process, on the manual clock, with the
// real input server (scripted test driver) on a private bus, the real link object
// without a network, the null motion driver and an off-screen window whose frames are
// checked and saved as PNG files.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "common/broadcast.h"
#include "common/error_record.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_files.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/pages/tree/error_page.h"
#include "console/shell/link_view.h"
#include "console/shell/tests/shell_world.h"
#include "input/client/input_client.h"
#include "platform/debug_out.h"
#include "platform/process.h"

namespace krv::console::testing {
namespace {

// The manual clock's reading in the tests that depend on dates. Earlier moments are written as
// differences in seconds, so kNow - 100 lies 100 seconds back.
constexpr uint32_t kNow = 1'700'000'000u;

// The selection is the unnamed value of the Apps key. A missing one reads as empty, which is how
// the tests see that a run chose nothing.
std::string selection() { return readText(kAppsKey, nullptr, ""); }
// 0xDEAD is the answer for an absent value, so a test can tell "never written" from "written as
// 0".
uint32_t runOpCons() { return readDword(kRootKey, "RunOpCons", 0xDEAD); }

// The grey pixels of the press-test text in the presented frame.
struct Extent {
  // The box starts inside out, so the first pixel found sets all four edges. With no pixel it
  // stays at left 10000 and right -1.
  int left = 10000, right = -1, top = 10000, bottom = -1, count = 0;
  Rgb brightest = kBlack;
};
// Scans the whole 640 x 480 presented frame and takes every pixel that is not black as text, so it
// suits only a screen that shows nothing else.
Extent greyPixels(OffscreenDisplay& d) {
  Extent e;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      Rgb p = d.presentedPixel(x, y);
      if (p == kBlack) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
      ++e.count;
      // Brightness is the sum of the three channels: full grey gives 127 + 127 + 127 = 381 and
      // wins over the darker pixels at a letter's edge.
      if (p.r + p.g + p.b > e.brightest.r + e.brightest.g + e.brightest.b) e.brightest = p;
    }
  return e;
}

// Null while there is no menu stack and while another kind of page is on top, so a frame hook can
// ask on every frame.
errorPage* errorOnTop(consoleShell& shell) {
  return shell.stack() ? dynamic_cast<errorPage*>(shell.stack()->topPage()) : nullptr;
}

class ConsoleShell : public ShellWorld {};

// The boot run has a single enabled game and no console request. Each frame must show the
// press-test screen without a menu stack; afterwards the store must hold the selection, the
// cleared ShellState and the boot time.
TEST_F(ConsoleShell, FirstRunAfterBootShowsPressTestForFiveSecondsThenLaunches) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", kShellBootRun);
  writeDword(kRootKey, "ResetTime", kNow - 100);  // a reset shortly before this boot
  addGame("race");
  system.manual.setSeconds(kNow);
  uint32_t shownAt = 0, lastFrameAt = 0;
  bool saved = false;
  system.onFrame = [&](scriptedWindow& w) {
    // A failed ASSERT inside the hook leaves only this call of the hook; the run itself goes on.
    ASSERT_TRUE(shell->pressTestShown());
    ASSERT_EQ(shell->stack(), nullptr);
    // One frame length is taken off the tick read in the hook, so the span measured below counts
    // the first frame in full.
    if (!shownAt) shownAt = system.manual.tickMs() - w.frameMs;
    lastFrameAt = system.manual.tickMs();
    if (!saved) {
      saved = true;
      saveFrame(w, "press-test");
      Extent grey = greyPixels(w.offscreen());
      // Guards the edge checks that follow: an empty frame's box, 10000 to -1, would pass all four
      // of them.
      ASSERT_GT(grey.count, 50);
      // Inside (20, 400)-(619, 420) and centred on it.
      EXPECT_GE(grey.left, 20);
      EXPECT_LE(grey.right, 619);
      EXPECT_GE(grey.top, 400);
      EXPECT_LE(grey.bottom, 420);
      // The middle of the text area is (20 + 619) / 2 = 319.5 across and (400 + 420) / 2 = 410
      // down. The tolerance leaves room for the shapes of the letters.
      EXPECT_NEAR((grey.left + grey.right) / 2.0, 319.5, 3.0);
      EXPECT_NEAR((grey.top + grey.bottom) / 2.0, 410.0, 4.0);
      EXPECT_EQ(grey.brightest, rgb(127, 127, 127));  // grey text, its edges smoothed towards black
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_TRUE(shell->bootRun());
  EXPECT_EQ(selection(), "race");
  EXPECT_EQ(readDword(kRootKey, "ShellState", 99), 0u);
  EXPECT_EQ(readDword(kRootKey, "BootupTime", 0), kNow);
  EXPECT_EQ(readDword(kRootKey, "InputInitFlags", 9), 1u);
  // 2 s after the boot, then the screen for a little over 5 s.
  ASSERT_FALSE(system.sleeps.empty());
  EXPECT_EQ(system.sleeps.front(), kBootSettleMs);
  EXPECT_GT(lastFrameAt - shownAt, kPressTestMs);
  // The end of the time can only be noticed on a frame, so up to two frames of 16 ms, 32 ms in
  // all, may pass beyond it.
  EXPECT_LE(lastFrameAt - shownAt, kPressTestMs + 2 * 16);
  ASSERT_EQ(system.modes.size(), 1u);
  EXPECT_TRUE(system.modes[0].fullScreen);
  EXPECT_EQ(system.modes[0].wantedDepth, 32);
  // The console was never requested: the input server stayed in normal mode.
  input::InputClient client;
  // Mode 1 is the normal one; the tests that open the console expect 0, raw mode, while it is
  // open.
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
  EXPECT_EQ(client.GetVolumeMode(), 1);
  EXPECT_EQ(runOpCons(), 0xDEADu);  // never written
}

TEST_F(ConsoleShell, RunWithoutRequestErrorOrBootOpensNoWindowAndNeedsNoInputServer) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", 0);
  // Two enabled games make prepareLaunch choose "Launch" rather than a key, whatever their
  // priorities are.
  addGame("a", 2);
  addGame("b", 1);
  writeDword(kRootKey, "RunOpCons", 0x8);  // a stale service bit alone...
  writeDword(kRootKey, "RunOpCons", 0);    // ...then cleared
  EXPECT_EQ(run(), kExitStartSelection);
  // No entry in modes means that no window was ever opened.
  EXPECT_TRUE(system.modes.empty());
  EXPECT_EQ(selection(), "Launch");
  EXPECT_EQ(readDword(kAppsKey, "ProcessId", 9), 0u);
  EXPECT_EQ(readDword(kAppsKey, "LaunchProcessId", 9), 0u);
  EXPECT_TRUE(system.sleeps.empty());
}

// Enters through the statistics bit alone, so the context must show the statistics view without a
// console request. The run has to end by itself, since the hook never quits.
TEST_F(ConsoleShell, StatisticsShortcutOpensTheStatisticsPageAndClosesAfterAMinuteIdle) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", kRunOpConsStatistics);
  addGame("race");
  parts.pages.add(consoleEntry::statistics, [](menuStack& stack, consoleContext&) {
    menuPage* p = stack.create<menuPage>("Statistics");
    p->add<menuItem_exitMenu>("Exit Menu");
    p->add<menuItem_exitMenu>("Exit Menu too");
    return p;
  });
  uint32_t opened = 0, lastOpen = 0, touched = 0;
  bool pressedUp = false;
  system.onFrame = [&](scriptedWindow& w) {
    // Long frames keep the run short: at 250 ms a frame, a minute of idle time takes 240 frames.
    w.frameMs = 250;
    ASSERT_NE(shell->stack(), nullptr);
    const uint32_t now = system.manual.tickMs();
    if (!opened) {
      opened = now;
      EXPECT_EQ(shell->stack()->topPage()->title(), "Statistics");
      EXPECT_TRUE(shell->context().statisticsView);
      EXPECT_FALSE(shell->context().consoleRequested);
      EXPECT_EQ(runOpCons(), 0u);  // bit 0x10 cleared at start
      saveFrame(w, "statistics-view");
    }
    lastOpen = now;
    // One press of Up half a minute in restarts the idle time.
    if (!pressedUp && now - opened >= 30000) {
      pressedUp = true;
      touched = now;
      w.tap(consoleKey::kUp);
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_TRUE(pressedUp);
  // Closed a minute after the press, not a minute after opening.
  EXPECT_GT(lastOpen - touched, kStatisticsIdleMs - 500);
  // The limits allow two frames early and four late. Had the press not restarted the time, the
  // page would close about 30 s after it, far below the lower limit.
  EXPECT_LT(lastOpen - touched, kStatisticsIdleMs + 1000);
  EXPECT_EQ(runOpCons(), 0u);
  EXPECT_EQ(selection(), "race");
}

TEST_F(ConsoleShell, RequestWithBitFourGivesExtendedAccessAndLeavingClearsTheRequest) {
  writeDword(kRootKey, "HardwareVersion", 1);
  // 0x5 is the request bit 0x1 together with 0x4, the bit for extended access.
  writeDword(kRootKey, "RunOpCons", 0x5);
  addGame("race");
  input::InputClient client;
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      EXPECT_TRUE(shell->context().consoleRequested);
      EXPECT_TRUE(shell->context().extendedAccess);
      EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 0);  // raw mode while open
      // Both start at -1, a value outside the expected range, so a call that fills in nothing
      // fails the two checks below.
      int32_t lo = -1, hi = -1;
      client.GetJoyRange(0, lo, hi);
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 255);
      EXPECT_EQ(shell->stack()->topPage()->title(), "Operator Console");
      saveFrame(w, "console-root");
      // Up wraps to the last entry, "Exit to Game"; Right (Set) takes it.
      w.tap(consoleKey::kUp);
    } else if (frame == 3) {
      EXPECT_EQ(shell->stack()->topPage()->currentItem()->label(), "Exit to Game");
      w.tap(consoleKey::kRight);
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  // Right is sent from the hook of frame 3, and one more frame is drawn before the run ends.
  EXPECT_EQ(frame, 4);
  EXPECT_EQ(runOpCons(), 0u);
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
  EXPECT_EQ(selection(), "race");
}

// The input server crashes while the console is open; the next call starts it again, in
// normal mode. The console puts it back in raw mode, so TEST, SERVICE and coins do not
// act as in a game while the operator works (a service credit counted in the audits).
TEST_F(ConsoleShell, InputServerStartedAgainWhileTheConsoleIsOpenIsPutBackInRawMode) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  addGame("race");
  input::InputClient client;
  platform::DebugCapture capture;
  int frame = 0, killedAt = 0, rawAgainAt = 0;
  int firstServer = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 0);
      firstServer = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
      ASSERT_GT(firstServer, 0);
      ASSERT_EQ(testkit::signalOwnProcess(firstServer, SIGKILL), 0) << "the server of this test's own bus";
      EXPECT_TRUE(input::testing::eventually([&] { return !platform::processAlive(firstServer); }));
      killedAt = frame;
    } else if (!rawAgainAt && frame > killedAt) {
      // The test's own call may be the one that starts the server again.
      int32_t mode = 1;
      try {
        mode = client.ServiceGetJoyCalibrationMode();
      } catch (const input::CallError&) {
      }
      if (mode == 0) rawAgainAt = frame;
      if (frame > 400) {
        ADD_FAILURE() << "the server started again stays in normal mode";
        rawAgainAt = frame;
      }
    }
    if (rawAgainAt && frame == rawAgainAt + 1) w.tap(consoleKey::kUp);  // "Exit to Game"
    if (rawAgainAt && frame == rawAgainAt + 3) w.tap(consoleKey::kRight);
  };
  EXPECT_EQ(run(), kExitStartSelection);
  const int secondServer = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
  EXPECT_NE(secondServer, firstServer);
  EXPECT_TRUE(capture.contains("raw mode again"));
  // Leaving the console left the new server in normal mode.
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
}

// True while thread `tid` of this process sleeps in poll (the shell waiting for a reply).
bool waitsInPoll(pid_t tid) {
  const std::string stat = testkit::readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  const long number = std::strtol(stat.c_str(), nullptr, 10);
  return number == SYS_poll || number == SYS_ppoll;
}

// The input server is killed while the console's call waits for its reply: the bus
// answers the call with NoReply. The console waits for the server (the bus starts it
// again), puts it back in raw mode and goes on; the operator leaves as usual. Before, the
// run ended with the failure, and the next console opened on its error page, which took
// the operator's next press.
TEST_F(ConsoleShell, InputServerKilledUnderACallIsWaitedForAndTheConsoleGoesOn) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  addGame("race");
  input::InputClient client;
  platform::DebugCapture capture;
  const pid_t shellThread = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread killer;
  std::atomic<bool> killedUnderACall{false};
  int frame = 0, firstServer = 0, backAt = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      firstServer = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
      ASSERT_GT(firstServer, 0);
      // Stopped, the server holds the console's next call; killed then, it leaves it
      // without a reply.
      ASSERT_EQ(testkit::signalOwnProcess(firstServer, SIGSTOP), 0) << "the server of this test's own bus";
      killer = std::thread([&, server = firstServer] {
        // Still in poll a moment later: it waits for the reply, not for anything else.
        killedUnderACall = testkit::eventually([&] {
          if (!waitsInPoll(shellThread)) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return waitsInPoll(shellThread);
        });
        testkit::signalOwnProcess(server, SIGKILL);
      });
      return;
    }
    if (backAt == 0 && killer.joinable() && capture.contains("the input server is back")) {
      backAt = frame;
      EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 0) << "the new server in raw mode";
      int32_t lo = -1, hi = -1;
      client.GetJoyRange(1, lo, hi);
      EXPECT_EQ(hi, 255);
      EXPECT_EQ(shell->stack()->topPage()->title(), "Operator Console");
    }
    if (backAt && frame == backAt + 1) w.tap(consoleKey::kUp);  // "Exit to Game"
    if (backAt && frame == backAt + 3) w.tap(consoleKey::kRight);
    if (frame > 400 && !backAt) {
      ADD_FAILURE() << "the console did not get its server back";
      w.quit();
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  if (killer.joinable()) killer.join();
  EXPECT_TRUE(killedUnderACall) << "the server was killed while the console's call waited";
  EXPECT_TRUE(capture.contains("the input server was lost (org.freedesktop.DBus.Error.NoReply"));
  EXPECT_FALSE(capture.contains("ending with exit code 1"));
  EXPECT_EQ(getError(nullptr), 0u) << "no failure for the next console to show";
  EXPECT_NE(static_cast<int>(readDword(kRootKey, "InputProcID", 0)), firstServer);
  EXPECT_EQ(selection(), "race");
  EXPECT_EQ(runOpCons(), 0u);
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);  // left in normal mode
}

// A server that stops answering is waited for kInputServerReturnMs (on the shell's clock):
// one that answers again within it serves the console on; one that does not ends the
// run with the failure, shown by the next console.
struct hungServerCase {
  const char* name;
  int retriesBeforeItAnswers;  // -1: never
};
void PrintTo(const hungServerCase& c, std::ostream* os) { *os << c.name; }

class ConsoleShellHungServer : public ShellWorld, public ::testing::WithParamInterface<hungServerCase> {};

TEST_P(ConsoleShellHungServer, IsWaitedForThenTheRunGoesOnOrEndsWithTheFailure) {
  const hungServerCase& c = GetParam();
  writeDword(kRootKey, "RunOpCons", 0x1);
  addGame("race");
  platform::DebugCapture capture;
  int frame = 0, server = 0;
  bool stopped = false, leaving = false;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      server = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
      ASSERT_GT(server, 0);
      shell->context().input->setCallTimeout(std::chrono::milliseconds(50));
      ASSERT_EQ(testkit::signalOwnProcess(server, SIGSTOP), 0) << "the server of this test's own bus";
      stopped = true;
      return;
    }
    if (!leaving && capture.contains("the input server is back")) {
      leaving = true;
      w.tap(consoleKey::kUp);  // "Exit to Game"
    } else if (leaving && shell->stack()->topPage()->currentItem()->label() == "Exit to Game") {
      w.tap(consoleKey::kRight);
    }
    if (frame > 400) {
      ADD_FAILURE() << "the run did not end";
      w.quit();
    }
  };
  // The shell's waits between its tries: the server goes on after the case's number.
  int retries = 0;
  system.onSleep = [&](uint32_t ms) {
    if (ms != kInputServerRetryMs) return;
    ++retries;
    if (stopped && retries == c.retriesBeforeItAnswers) {
      testkit::signalOwnProcess(server, SIGCONT);
      stopped = false;
      // The server first answers the calls the shell gave up on: time enough for that
      // on a busy machine.
      shell->context().input->setCallTimeout(std::chrono::milliseconds(2000));
    }
  };
  const int code = run();
  if (stopped) testkit::signalOwnProcess(server, SIGCONT);
  EXPECT_TRUE(capture.contains("the input server was lost (com.korvane.Error.CallTimedOut"));
  std::string message;
  if (c.retriesBeforeItAnswers < 0) {
    EXPECT_EQ(code, kExitNothingToStart);
    EXPECT_EQ(retries, int(kInputServerReturnMs / kInputServerRetryMs));
    EXPECT_EQ(getError(&message), kInputServerFailureCode);
    EXPECT_EQ(message, kInputServerFailureMessage);
    EXPECT_TRUE(capture.contains("opconsole: the input server cannot be reached (com.korvane.Error.CallTimedOut"));
    ASSERT_FALSE(system.sleeps.empty());
    EXPECT_EQ(system.sleeps.back(), kFailurePauseMs);
  } else {
    EXPECT_EQ(code, kExitStartSelection);
    EXPECT_EQ(retries, c.retriesBeforeItAnswers);
    EXPECT_EQ(getError(nullptr), 0u);
    EXPECT_EQ(selection(), "race");
    EXPECT_EQ(static_cast<int>(readDword(kRootKey, "InputProcID", 0)), server) << "the same server served on";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleShellHungServer,
                         ::testing::Values(hungServerCase{"AnswersAgainAfterFourTries", 4},
                                           hungServerCase{"NeverAnswersAgain", -1}),
                         [](const ::testing::TestParamInfo<hungServerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ConsoleShell, CalibrationFortySixDaysOldGivesTheNoticeAndHalfScale) {
  writeDword(kRootKey, "HardwareVersion", 1);
  // Ten minutes more than 46 full days: 3,975,000 s / 86,400 is a little over 46, and the notice
  // must give the whole days, 46.
  writeDword(kRootKey, "MotionCheckTime", kNow - 46 * 86400 - 600);
  addGame("race");
  system.manual.setSeconds(kNow);
  std::string shown;
  system.onFrame = [&](scriptedWindow& w) {
    errorPage* e = errorOnTop(*shell);
    if (!e) return;
    // The page stays on top for more than one frame; the empty text lets only the first one record
    // the message and press the button.
    if (shown.empty()) {
      shown = e->message();
      EXPECT_EQ(e->title(), "Notice");
      saveFrame(w, "calibration-notice");
      opSwitches({1});  // SERVICE: any button dismisses a notice and leaves the console
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_NE(shown.find("It has been 46 days since the last calibration."), std::string::npos) << shown;
  // Searching backwards from position 0 can only match at the very start, so this checks how the
  // message begins.
  EXPECT_EQ(shown.rfind("Motor and Potentiometer Calibration is overdue.", 0), 0u);
  EXPECT_EQ(readText(kRootKey, "MotionScale", ""), "0.50");
  EXPECT_EQ(selection(), "race");
  // Dismissing the notice must also have emptied the error record, or the next start would find it
  // pending again.
  EXPECT_EQ(getError(nullptr), 0u);
}

// No MotionCheckTime is stored. The run must start counting from now, and not read the absent
// value as a calibration long overdue; an empty modes list shows that no notice opened a window.
TEST_F(ConsoleShell, FirstStartWithMotionStoresTheCalibrationTimeAndFullScale) {
  writeDword(kRootKey, "HardwareVersion", 1);
  addGame("race");
  system.manual.setSeconds(kNow);
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(readDword(kRootKey, "MotionCheckTime", 0), kNow);
  EXPECT_EQ(readText(kRootKey, "MotionScale", ""), "1.00");
  EXPECT_TRUE(system.modes.empty());
}

TEST_F(ConsoleShell, MotionDriverRunsWithATenMillisecondLoopWhileTheWindowIsOpen) {
  // The link gives the recording driver the name recorder.so in the test world's lib folder, which
  // the Windows path stored below has to lead to.
  std::filesystem::create_symlink(testkit::buildLibDir() + "/motion_recorder.so", world().root() + "/lib/recorder.so");
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\recorder.dll");
  addGame("race");
  std::vector<std::string> whileOpen;
  system.onFrame = [&](scriptedWindow& w) {
    // Read during the run, because afterwards the record also holds "close". The two comparisons
    // together show that the driver is closed only after this frame.
    whileOpen = testkit::readLines(motionRecord);
    w.quit();
  };
  run();
  EXPECT_EQ(whileOpen, std::vector<std::string>{"init 10"});
  EXPECT_EQ(testkit::readLines(motionRecord), (std::vector<std::string>{"init 10", "close"}));
}

TEST_F(ConsoleShell, MissingMotionDriverLeavesTheConsoleRunning) {
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\absent.dll");
  writeText(kRootKey, "RootPath", world().root());
  addGame("race");
  int frames = 0;
  system.onFrame = [&](scriptedWindow& w) {
    // Reaching a third frame shows that the loop carries on after initMotion has failed.
    if (++frames == 3) w.quit();
  };
  platform::DebugCapture capture;
  run();
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(shell->quitRequested());
  EXPECT_TRUE(capture.contains("opconsole: initMotion answered -1001"));
}

TEST_F(ConsoleShell, WithoutMotionPlatformNoCalibrationReminder) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeText(kRootKey, "MotionDrv", "/opt/korvane/lib/MDI_NONE.so");
  // At 90 days the reminder would be long due, as 46 days already bring it, so only the missing
  // motion platform can hold it back.
  writeDword(kRootKey, "MotionCheckTime", kNow - 90 * 86400);
  addGame("race");
  system.manual.setSeconds(kNow);
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_FALSE(shell->context().motionPresent);
  EXPECT_TRUE(system.modes.empty());  // nothing pending: no window
  // "absent" is the default handed in, so getting it back proves that no scale was written at all.
  EXPECT_EQ(readText(kRootKey, "MotionScale", "absent"), "absent");
}

TEST_F(ConsoleShell, InterruptedUpgradeShowsTheFailureAndResetsTheState) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "UpgradeState", 2);
  addGame("race");
  std::string shown;
  int framesAfter = 0;
  system.onFrame = [&](scriptedWindow& w) {
    errorPage* e = errorOnTop(*shell);
    if (e && shown.empty()) {
      shown = e->message();
      EXPECT_EQ(e->title(), "Error");
      // Already 0 while the message is still showing, not only once the operator has dismissed it.
      EXPECT_EQ(readDword(kRootKey, "UpgradeState", 9), 0u);
      saveFrame(w, "upgrade-failure");
      opSwitches({1});  // SERVICE does not dismiss an error
      return;
    }
    // Counts the frames after the SERVICE press. At 3 the error must still be on top, and TEST
    // goes in; at 5 it must be gone and the console open.
    if (!shown.empty() && ++framesAfter == 3) {
      EXPECT_NE(errorOnTop(*shell), nullptr);
      opSwitches({0});  // TEST enters the console
    } else if (framesAfter == 5) {
      EXPECT_EQ(errorOnTop(*shell), nullptr);
      EXPECT_TRUE(shell->context().consoleRequested);
      w.quit();
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(shown, kUpgradeFailureMessage);
  EXPECT_TRUE(shell->context().afterUpgrade);
  // The console waited 1.5 s for the link after the upgrade.
  EXPECT_NE(std::find(system.sleeps.begin(), system.sleeps.end(), kLinkSettleMs), system.sleeps.end());
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 9), 0u);
}

TEST_F(ConsoleShell, EscapeOnADevelopmentPcEndsTheRunWithoutASelection) {
  // Stored as 0 so that the value exists: the run then replaces it with the mark for an ended
  // window, while an absent value is left absent.
  writeDword(kRootKey, "ShellState", 0);
  addGame("race");
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    if (++frame == 1) {
      EXPECT_TRUE(shell->context().consoleRequested);  // a development PC always shows it
      EXPECT_FALSE(system.modes.back().fullScreen);
      w.key(consoleKey::kEscape, true);
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_TRUE(shell->quitRequested());
  // The exit code is the same as after a normal choice; the empty selection is what sets a run
  // ended by quitting apart.
  EXPECT_EQ(selection(), "");
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), kShellEndedByWindowSystem);
  input::InputClient client;
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
}

TEST_F(ConsoleShell, EscapeOnACabinetDoesNothingButTheWindowSystemEndsTheRun) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "RunOpCons", 1);
  addGame("race");
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    // Nothing may come of this key: the stack must still be there two frames later, and only the
    // quit sent then ends the run.
    if (frame == 1) w.key(consoleKey::kEscape, true);
    if (frame == 3) {
      EXPECT_NE(shell->stack(), nullptr);
      w.quit();  // SIGTERM or the window manager
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(frame, 3);  // the quit ends the run before another frame is drawn
  EXPECT_TRUE(shell->quitRequested());
  EXPECT_EQ(selection(), "");
  EXPECT_EQ(readText(kRootKey, "ShellState", "absent"), "absent");  // an absent value stays absent
  EXPECT_EQ(runOpCons(), 0u);  // the run ended with 0
}

// Down is pressed on frame 1, repeated by the keyboard on frames 2 to 29 and released on frame 30.
// Those 28 repeats must leave the button held, so one press is counted and the focus moves by one
// item.
TEST_F(ConsoleShell, HeldArrowKeyGivesOnePress) {
  addGame("race");
  int frame = 0, presses = 0;
  int focusBefore = -1;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (shell->menuButtons()[kSelectButton] == kButtonPressed) ++presses;
    if (frame == 1) {
      focusBefore = shell->stack()->topPage()->currentIndex();
      w.key(consoleKey::kDown, true);
    } else if (frame > 1 && frame < 30) {
      w.key(consoleKey::kDown, true, /*repeat=*/true);  // the keyboard's auto-repeat
    } else if (frame == 30) {
      EXPECT_EQ(shell->menuButtons()[kSelectButton], kButtonHeld);
      w.key(consoleKey::kDown, false);
    } else if (frame == 31) {
      EXPECT_EQ(shell->menuButtons()[kSelectButton], kButtonChanged);  // released
      EXPECT_EQ(shell->stack()->topPage()->currentIndex(), focusBefore + 1);
      w.quit();
    }
  };
  run();
  EXPECT_EQ(presses, 1);
}

TEST_F(ConsoleShell, TestWithBothVolumeButtonsGivesExtendedAccessOnTheSameFrame) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", kShellBootRun);
  addGame("race");
  int frame = 0, requestedOnFrame = -1;
  input::InputClient client;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    // Switch 0 is TEST, and 2 and 3 are the two volume buttons; all three change in one step.
    if (frame == 2) opSwitches({0, 2, 3});
    // The -1 lets only the first frame with the request through, so later frames cannot overwrite
    // the number checked at the end.
    if (requestedOnFrame < 0 && shell->context().consoleRequested) {
      requestedOnFrame = frame;
      EXPECT_TRUE(shell->context().extendedAccess);
      EXPECT_EQ(runOpCons() & 0x5u, 0x5u);
      EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 0);
    }
    // Before the request requestedOnFrame is still -1 and the frame count alone would pass at
    // frame 2; the missing stack is what holds this branch back.
    if (shell->stack() && frame > requestedOnFrame + 2) {
      EXPECT_FALSE(shell->pressTestShown());
      saveFrame(w, "console-after-test");
      w.quit();
    }
  };
  run();
  EXPECT_EQ(requestedOnFrame, 3);  // the frame after the board changed, in one poll
  EXPECT_EQ(client.ServiceGetJoyCalibrationMode(), 1);
}

TEST_F(ConsoleShell, F1OpensTheSystemSetupPageFromTheRootPageOnly) {
  addGame("race");
  int built = 0;
  parts.systemSetupPage = [&](menuStack& stack, consoleContext&) {
    ++built;
    menuPage* p = stack.create<menuPage>("System Setup");
    p->add<menuItem_exitMenu>("Exit Menu");
    return p;
  };
  int frame = 0;
  std::vector<std::string> tops;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    // Recorded before the frame's key is sent, and counted from 0: tops[n] belongs to frame n + 1,
    // so the F1 of frame 1 shows in tops[1].
    tops.push_back(shell->stack()->topPage()->title());
    switch (frame) {
      case 1: w.tap(consoleKey::kF1); break;          // root page: opens it
      case 4: w.tap(consoleKey::kF1); break;          // not on the root page: nothing
      case 7: w.tap(consoleKey::kRight); break;       // Set on "Exit Menu" closes it
      case 10: w.key(consoleKey::kF1, true, true); break;  // an auto-repeated F1: nothing
      case 13: w.tap(consoleKey::kF1); break;         // again: the same page
      case 16: w.quit(); break;
    }
  };
  run();
  // F1 opened the page on frames 1 and 13, yet the builder ran once: the page is kept after it
  // closes and shown again.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(tops[1], "System Setup");
  EXPECT_EQ(tops[4], "System Setup");
  EXPECT_EQ(shell->context().consoleRequested, true);
  EXPECT_EQ(tops[8], "Operator Console");
  EXPECT_EQ(tops[11], "Operator Console");
  EXPECT_EQ(tops[14], "System Setup");
}

TEST_F(ConsoleShell, F1WithoutASystemSetupPageIsLoggedOnce) {
  addGame("race");
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    // The two presses are separate taps three frames apart, not one held key, so a single log line
    // shows that the shell remembers having said it.
    if (frame == 1 || frame == 4) w.tap(consoleKey::kF1);
    if (frame == 7) w.quit();
  };
  platform::DebugCapture capture;
  run();
  int lines = 0;
  // Adds 1 for each line that equals the text exactly, and 0 for the others.
  for (const std::string& l : capture.lines()) lines += l == "opconsole: F1: this build has no system setup page";
  EXPECT_EQ(lines, 1);
}

// Starts on the press-test screen. Enter must set bit 0x1 alone, in contrast to TEST with both
// volume buttons, which also sets 0x4.
TEST_F(ConsoleShell, EnterRequestsTheConsoleWithoutExtendedAccess) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", kShellBootRun);
  addGame("race");
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 2) w.key(consoleKey::kEnter, true);
    if (frame == 3) {
      EXPECT_TRUE(shell->context().consoleRequested);
      EXPECT_FALSE(shell->context().extendedAccess);
      EXPECT_EQ(runOpCons(), 0x1u);
      w.key(consoleKey::kEnter, false);
    }
    if (frame == 6) w.quit();
  };
  run();
  EXPECT_GE(frame, 6);
}

TEST_F(ConsoleShell, CoinMessagesStampTheCoinTickTable) {
  addGame("race");
  int frame = 0;
  uint32_t sentAt = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      broadcastMessage(KRV_COIN_MSG, 1, 3);
      broadcastMessage(KRV_COIN_MSG, 4, 1);  // mechanism 4 is not kept
      // Read from the manual clock that the stamps are compared with below, so a stamp made on a
      // later frame cannot be smaller.
      sentAt = system.manual.tickMs();
    }
    if (frame > 1 && shell->coinTicks()[1] != 0) w.quit();
    // Ends the run when the message never arrives. With the real 1 ms sleep on each frame this
    // gives it about two seconds, and the checks below then fail instead of the test hanging.
    if (frame > 2000) w.quit();
    if (frame > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the signal travels
  };
  run();
  EXPECT_GE(shell->coinTicks()[1], sentAt);
  EXPECT_EQ(shell->coinTicks()[0], 0u);
  EXPECT_EQ(shell->coinTicks()[4], 0u);
}

TEST_F(ConsoleShell, PendingRestartOnACabinetEndsWithOneAndShowsNothing) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", kShellRestartPending);
  writeDword(kRootKey, "RunOpCons", 1);
  addGame("race");
  // An earlier selection is put in place, so that a run that wrote a new one, or cleared it, would
  // show.
  writeText(kAppsKey, nullptr, "old");
  EXPECT_EQ(run(), kExitNothingToStart);
  // The window is opened before the pending restart ends the run, hence one mode but no call of
  // the frame hook.
  EXPECT_EQ(system.modes.size(), 1u);
  EXPECT_EQ(system.hookCalls, 0);  // no frame was drawn
  EXPECT_EQ(selection(), "old");
  EXPECT_EQ(runOpCons(), 1u);  // kept for the run after the restart
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), kShellRestartPending);
}

TEST_F(ConsoleShell, FailSafeBootIsCountedAndRestarted) {
  system.failSafe = true;
  writeDword("Software\\Korvane\\Log", "SafeModeResets", 4);
  // Here the reboot request is only counted and returns, so the run comes back with an exit code;
  // the 4 stored before must have become 5.
  EXPECT_EQ(run(), kExitNothingToStart);
  EXPECT_EQ(system.reboots, 1);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "SafeModeResets", 0), 5u);
  EXPECT_TRUE(system.modes.empty());
}

TEST_F(ConsoleShell, FailSafeBootThatCannotRestartGoesOnWithTheRun) {
  system.failSafe = true;
  system.rebootComes = false;  // no restart command, or it failed
  writeDword(kRootKey, "HardwareVersion", 1);
  addGame("race");
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_EQ(system.reboots, 1);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "SafeModeResets", 0), 1u);
  EXPECT_EQ(selection(), "race");
}

// Runs the shell twice on the same store: first closed by a quit while the error shows, then left
// through the menu, to compare the two exit codes.
TEST_F(ConsoleShell, NoGamesShowsTheErrorAndEndsWithOne) {
  writeDword(kRootKey, "HardwareVersion", 1);
  std::string shown;
  system.onFrame = [&](scriptedWindow& w) {
    if (errorPage* e = errorOnTop(*shell); e && shown.empty()) {
      shown = e->message();
      w.quit();
    }
  };
  EXPECT_EQ(run(), kExitStartSelection);  // quit: nothing chosen
  EXPECT_EQ(shown, noGamesMessage(false));
  // Without the quit the run would end with 1: nothing to start.
  shown.clear();
  system.onFrame = [&](scriptedWindow&) {
    if (errorOnTop(*shell) && shown.empty()) {
      shown = "seen";
      opSwitches({0});  // TEST
    } else if (!shown.empty() && shell->stack() && !errorOnTop(*shell)) {
      // Root page: Up to "Exit to Game", then Set.
      opSwitches({});
      menuPage* top = shell->stack()->topPage();
      // Taps only when both buttons are at rest, so each tap counts as a new press: Up until "Exit
      // to Game" has the focus, then Right.
      if (shell->menuButtons()[kPreviousButton] == 0 && shell->menuButtons()[kSetButton] == 0)
        system.window->tap(top->currentItem()->label() == "Exit to Game" ? consoleKey::kRight : consoleKey::kUp);
    }
  };
  EXPECT_EQ(run(), kExitNothingToStart);
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 9), 9u);  // not set: the code came from the catalogue
}

TEST_F(ConsoleShell, InputServerUnreachableIsReportedAndTheRunEndsWithOneAfterAPause) {
  addGame("race");
  cab->stopBus();  // nothing answers at the bus address
  platform::DebugCapture capture;
  Extent shown;
  system.onFrame = [&](scriptedWindow& w) {
    saveFrame(w, "input-server-failure");
    shown = greyPixels(w.offscreen());
  };
  EXPECT_EQ(run(), kExitNothingToStart);
  EXPECT_GT(shown.count, 500) << "the failure is shown in the console's window, not a blank one";
  EXPECT_GE(shown.top, 140);
  EXPECT_LE(shown.bottom, 340);
  std::string message;
  EXPECT_EQ(getError(&message), kInputServerFailureCode);
  EXPECT_EQ(message, kInputServerFailureMessage);
  EXPECT_TRUE(capture.contains("opconsole: the input server cannot be reached"));
  ASSERT_FALSE(system.sleeps.empty());
  EXPECT_EQ(system.sleeps.back(), kFailurePauseMs);
  EXPECT_EQ(selection(), "");  // nothing chosen
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 9), 9u);
}

// The machine stopping: the window is closed and the bus goes while the console tears
// down (here when the sound stops). The coin subscription's bus loop and the input
// server's last call both find the bus gone; neither may end the process, and the run
// ends as the closed window asked.
TEST_F(ConsoleShell, BusLostWhileTheWindowClosesIsLoggedAndTheRunEndsAsTheWindowAsked) {
  addGame("race");
  writeDword(kRootKey, "ShellState", 0);
  parts.startSound = [](consoleWindow&) {};
  // Takes the bus away in the middle of the teardown, after the last frame and before the input
  // server's final call.
  parts.stopSound = [this] { cab->stopBus(); };
  system.onFrame = [](scriptedWindow& w) { w.quit(); };
  platform::DebugCapture capture;
  EXPECT_EQ(run(), kExitStartSelection);
  EXPECT_TRUE(capture.contains("opconsole: the input server was lost while the console closed"));
  // Losing the bus this late may not turn the result into a failure; the quit has already settled
  // the exit code.
  EXPECT_FALSE(capture.contains("ending with exit code 1"));
  EXPECT_EQ(getError(nullptr), 0u);  // nothing to show at the next start
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), kShellEndedByWindowSystem);
  EXPECT_EQ(selection(), "");
}

TEST_F(ConsoleShell, HiddenWindowDrawsNothingAndWaitsForEvents) {
  addGame("race");
  int frames = 0, waits = 0, framesWhileHidden = -1;
  system.onFrame = [&](scriptedWindow& w) {
    frames = w.frames();
    waits = w.hiddenWaits();
    // The frame count stays at 1 while the window is hidden, so without the check on waits each
    // later call would hide it again.
    if (frames == 1 && waits == 0) w.setVisible(false);
    // The hook also runs during the waits of a hidden window, which is what lets it show the
    // window again after the third.
    if (waits == 3 && framesWhileHidden < 0) {
      framesWhileHidden = frames;
      w.setVisible(true);
    }
    if (frames == 3) w.quit();
  };
  run();
  EXPECT_EQ(framesWhileHidden, 1);  // no frame while minimised
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(frames, 3);
}

TEST_F(ConsoleShell, DiscArrivalAndRemovalAtTheDiscRootAreSeen) {
  writeText(kRootKey, "SetupPath", "e:\\");
  addGame("race");
  // The mount table starts without a disc, so the line added on frame 5 is a change and not the
  // state found at the start.
  testkit::writeFile(system.mounts, "sysfs /sys sysfs rw 0 0\n");
  int frame = 0, arrivedAt = -1, removedAt = -1;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    EXPECT_EQ(shell->context().discRoot, "E:\\");
    EXPECT_EQ(shell->context().discFolder, "/media/e/");
    if (frame == 5) testkit::writeFile(system.mounts, "sysfs /sys sysfs rw 0 0\n/dev/sr0 /media/e iso9660 ro 0 0\n");
    if (arrivedAt < 0 && shell->context().discState == kDiscArrived) {
      arrivedAt = frame;
      testkit::writeFile(system.mounts, "sysfs /sys sysfs rw 0 0\n");
    }
    if (removedAt < 0 && shell->context().discState == kDiscRemoved) {
      removedAt = frame;
      w.quit();
    }
    // A change that goes unseen ends the run here; arrivedAt or removedAt is then still -1 and its
    // check fails.
    if (frame > 400) w.quit();
  };
  run();
  EXPECT_GT(arrivedAt, 5);
  // The change may take 500 ms to be seen, 500 / 16 = 31 frames, with 2 more allowed: frame 38 is
  // the last that passes.
  EXPECT_LE(arrivedAt, 5 + 500 / 16 + 2);
  EXPECT_GT(removedAt, arrivedAt);
}

}  // namespace
}  // namespace krv::console::testing
