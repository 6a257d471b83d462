// The game state machine with its side effects, the play audits in the real settings
// store, and the soak-test mode, on the manual clock.
#include "input/server/game_cycle/game_state_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testing/crash_sweep.h"
#include "common/testing/test_world.h"
#include "input/server/game_cycle/game_audits.h"
#include "input/server/game_cycle/soak_test.h"
#include "input/server/vcr/vcr_control.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::input {
namespace {

// A serial line that keeps the commands it was sent (the last packet byte 4).
struct CommandLine final : SerialLine {
  // Points into the rig that made the line, so the rig's vector has to outlive it.
  std::vector<int>* commands;
  explicit CommandLine(std::vector<int>* c) : commands(c) {}
  bool setRts(bool) override { return true; }
  long write(const uint8_t* d, size_t n) override {
    // Only six-byte writes are recorded. Other lengths are still reported as fully written, but
    // leave nothing in commands.
    if (n == 6) commands->push_back(d[4]);
    return static_cast<long>(n);
  }
  void discardInput() override {}
};

// Members are built in the order written here, and the later ones use the earlier: the VCR takes
// the clock, and the machine holds references to the VCR, the audits and the soak test. The lambda
// captures this, so a rig has to stay where it was built.
struct StateRig {
  platform::ManualClock clock;
  std::vector<int> commands;
  VcrControl vcr{clock, [this](const std::string&) { return std::make_unique<CommandLine>(&commands); }, [](uint32_t) {}};
  AuditSampler audits;
  SoakTest soak;
  GameStateMachine machine{vcr, audits, soak};
  StateRig() { vcr.configure(true, "test"); }
  // The soak test is off in this rig, so credits and price have no effect on it; the defaults only
  // fill the arguments.
  void set(int32_t s, int32_t credits = 0, int32_t price = 8) { machine.set(s, credits, price, clock.tickMs()); }
};

TEST(GameStateMachine, EachChangePrintsTheNewStateOnceAndRepeatsAreIgnored) {
  StateRig rig;
  platform::DebugCapture capture;
  // Six calls give five lines, because the second ATTRACT equals the current state. UNDEFINED
  // prints at the end, since by then it is a real change.
  for (int32_t s : {STATE_ATTRACT, STATE_ATTRACT, STATE_SELECT, STATE_GAME, STATE_CONTINUE, STATE_UNDEFINED}) rig.set(s);
  std::vector<std::string> expected = {"KrvInput: STATE_ATTRACT", "KrvInput: STATE_SELECT", "KrvInput: STATE_GAME",
                                       "KrvInput: STATE_CONTINUE", "KrvInput: STATE_UNDEFINED"};
  EXPECT_EQ(capture.lines(), expected);
}

TEST(GameStateMachine, VcrFollowsTheGameCycle) {
  // Paths begin in STATE_UNDEFINED, so one that opens with STATE_GAME also starts the recording.
  // In the expected commands 31 goes out when a play starts and 27 when it is stopped at once.
  struct Case {
    const char* what;
    std::vector<int32_t> path;
    std::vector<int> commands;  // sent at once
    bool stopTimer;             // the 30 s stop timer runs afterwards
  } cases[] = {
      {"select starts recording", {STATE_SELECT}, {31}, false},
      {"game from attract starts recording", {STATE_ATTRACT, STATE_GAME}, {31}, false},
      {"game from select sends nothing more", {STATE_SELECT, STATE_GAME}, {31}, false},
      {"game from continue sends nothing more", {STATE_SELECT, STATE_GAME, STATE_CONTINUE, STATE_GAME}, {31}, false},
      {"attract after a game runs the stop timer", {STATE_SELECT, STATE_GAME, STATE_ATTRACT}, {31}, true},
      {"attract after continue runs the stop timer", {STATE_GAME, STATE_CONTINUE, STATE_ATTRACT}, {31}, true},
      {"undefined after a game stops at once", {STATE_GAME, STATE_UNDEFINED}, {31, 27}, false},
      {"undefined from attract sends nothing", {STATE_ATTRACT, STATE_UNDEFINED}, {}, false},
      {"attract from select runs no timer", {STATE_SELECT, STATE_ATTRACT}, {31}, false},
      {"an unknown state is only stored", {7}, {}, false},
  };
  // A new rig per case keeps commands, the timer and the state of one path out of the next.
  for (const Case& c : cases) {
    StateRig rig;
    for (int32_t s : c.path) rig.set(s);
    EXPECT_EQ(rig.commands, c.commands) << c.what;
    EXPECT_EQ(rig.vcr.stopTimerRemainingMs() != 0, c.stopTimer) << c.what;
    EXPECT_EQ(rig.machine.state(), c.path.back()) << c.what;
  }
}

TEST(GameStateMachine, UndefinedAfterAPlayDiscardsTheAuditSamples) {
  StateRig rig;
  // Opens the sample set first; without it active() would be false from the start and the check
  // would prove nothing.
  rig.audits.paidPlay(100);
  rig.set(STATE_GAME);
  rig.set(STATE_UNDEFINED);
  EXPECT_FALSE(rig.audits.active());
}

// ---------------------------------------------------------------- audits

constexpr const char* kLog = "Software\\Korvane\\Log\\demo";

float stored(const char* name) {
  // The preset -1 comes back when the value can't be read. The averages and counts these tests
  // expect are not negative, so -1 stands for "not written".
  float v = -1;
  readSetting(kLog, name, "%f", &v);
  return v;
}

TEST(PlayAudits, TheWorkedExample) {
  testkit::TestWorld world;
  AuditSampler a;
  a.selectionStarted(100);
  a.paidPlay(104);
  a.paidPlay(160);
  std::optional<PlayFigures> f;
  {
    // Works on a copy with the end filled in, because playEnded clears the sampler's own samples
    // before they could be looked at.
    AuditSamples s = a.samples();
    s.endSet = true;
    s.end = 300;
    f = playFigures(s);
  }
  ASSERT_TRUE(f);
  // Selection 104 - 100 = 4, game 300 - 100 = 200, first credit 160 - 100 = 60, and two payments
  // make one continue.
  EXPECT_EQ(f->selectSeconds, 4.0f);
  EXPECT_EQ(f->gameSeconds, 200.0f);
  EXPECT_EQ(f->firstCreditSeconds, 60.0f);
  EXPECT_EQ(f->continues, 1);
  // The same play now goes through the store. With no earlier samples the weight is 0, so the
  // averages equal the figures.
  a.playEnded(300, kLog);
  EXPECT_EQ(stored("AuditSamples"), 1.0f);
  EXPECT_EQ(stored("AuditAverageSelect"), -1.0f);  // 4 s is not above 5 s: not written
  EXPECT_EQ(stored("AuditAverageGame"), 200.0f);
  EXPECT_EQ(stored("AuditAverageFirstCredit"), 60.0f);
  EXPECT_EQ(stored("AuditAverageContinues"), 1.0f);
  EXPECT_EQ(stored("AuditContinueSamples"), 1.0f);
  EXPECT_FALSE(a.active());
  SettingValue v;
  // Reads the raw text as well, since the float read alone would not show the six decimals of
  // "%f".
  ASSERT_EQ(readSettingValue(kLog, "AuditAverageGame", v), kSettingsOk);
  EXPECT_EQ(v.text, "200.000000");
}

// The payment at 100 precedes the selection at 110, so the play starts at 100: select 110 - 100 =
// 10 and game 250 - 100 = 150. A single payment makes the first credit as long as the game.
TEST(PlayAudits, APlayPaidBeforeStartPlayCountsFromThePayment) {
  AuditSamples s;
  s.paidPlays = {100};
  s.selectionSet = true;
  s.selectionStart = 110;
  s.endSet = true;
  s.end = 250;
  std::optional<PlayFigures> f = playFigures(s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->selectSeconds, 10.0f);
  EXPECT_EQ(f->gameSeconds, 150.0f);
  EXPECT_EQ(f->firstCreditSeconds, 150.0f);
  EXPECT_EQ(f->continues, 0);
}

// With no payment playFigures returns nullopt, so storePlayFigures isn't reached and the log key
// is not written.
TEST(PlayAudits, EndPlayWithoutAPaidPlayStoresNothing) {
  testkit::TestWorld world;
  AuditSampler a;
  a.selectionStarted(100);
  a.playEnded(300, kLog);
  EXPECT_EQ(readSetting(kLog, nullptr, nullptr, nullptr), kSettingsNotFound);
}

TEST(PlayAudits, NothingIsStoredWithoutAnAttachedGame) {
  testkit::TestWorld world;
  AuditSampler a;
  a.paidPlay(100);
  // The figures exist here, 200 seconds of game, but the empty key keeps them from being stored.
  // Sampling stops all the same.
  a.playEnded(300, "");
  EXPECT_FALSE(a.active());
}

TEST(PlayAudits, AveragesRunInSinglePrecision) {
  testkit::TestWorld world;
  // The three games last 100, 200 and 250 seconds from the selection at 1000, and the average goes
  // 100, 150, about 183.33. Each selection lasts 10 seconds, above the limit of 5, so that average
  // is written and stays at 10.
  for (uint32_t game : {100u, 200u, 250u}) {
    AuditSampler a;
    a.selectionStarted(1000);
    a.paidPlay(1010);
    a.playEnded(1000 + game, kLog);
  }
  EXPECT_EQ(stored("AuditSamples"), 3.0f);
  float g = 0;
  // Repeats the sum in float step by step, as the code does, instead of dividing the total once.
  g = (g * 0 + 100.0f) / 1.0f;
  g = (g * 1 + 200.0f) / 2.0f;
  g = (g * 2 + 250.0f) / 3.0f;
  EXPECT_NEAR(stored("AuditAverageGame"), g, 1e-6f);  // stored text has six decimals
  EXPECT_EQ(stored("AuditAverageSelect"), 10.0f);
  EXPECT_EQ(stored("AuditContinueSamples"), -1.0f);  // no continues: not written
}

TEST(PlayAudits, ADeletedSampleCountRestartsEveryAverageFromThatPlay) {
  testkit::TestWorld world;
  // Leaves old values in place but no AuditSamples, which is what makes storePlayFigures delete
  // the whole set.
  float old = 999;
  for (const char* name : {"AuditAverageGame", "AuditAverageFirstCredit", "AuditAverageSelect", "AuditAverageContinues",
                           "AuditContinueSamples", "AuditContinues"})
    writeSetting(kLog, name, "%f", &old);
  AuditSampler a;
  a.paidPlay(100);
  a.playEnded(130, kLog);
  EXPECT_EQ(stored("AuditSamples"), 1.0f);
  EXPECT_EQ(stored("AuditAverageGame"), 30.0f);
  EXPECT_EQ(stored("AuditAverageFirstCredit"), 30.0f);
  // These absent names prove the deletion. The two averages above would read 30 even without it,
  // because a weight of 0 drops the old 999.
  for (const char* gone : {"AuditAverageSelect", "AuditAverageContinues", "AuditContinueSamples", "AuditContinues"})
    EXPECT_EQ(readSetting(kLog, gone, nullptr, nullptr), kSettingsNotFound) << gone;
}

TEST(PlayAudits, AnUnreadableOrNegativeSampleCountRestartsTheAverages) {
  // "nan" and "inf" fail the finite check, the negative numbers fail the range check, and "abc" is
  // no number. All of them have to end in the same restart.
  for (const char* count : {"nan", "inf", "-1", "-7.5", "abc"}) {
    testkit::TestWorld world;
    writeText(kLog, "AuditSamples", count);
    writeText(kLog, "AuditContinueSamples", count);
    writeText(kLog, "AuditAverageGame", "50.0");
    AuditSampler a;
    a.paidPlay(100);
    a.paidPlay(110);
    a.playEnded(130, kLog);
    EXPECT_EQ(stored("AuditSamples"), 1.0f) << count;
    // The old average of 50 has weight 0 after the restart, which leaves 130 - 100 = 30.
    EXPECT_EQ(stored("AuditAverageGame"), 30.0f) << count;
    EXPECT_EQ(stored("AuditContinueSamples"), 1.0f) << count;
    EXPECT_EQ(stored("AuditAverageContinues"), 1.0f) << count;
  }
}

// Unlike a bad count, a bad average does not restart anything: it reads as 0, keeps the weight of
// the one stored sample, and the count goes on to 2.
TEST(PlayAudits, AnUnreadableAverageCountsAsNone) {
  testkit::TestWorld world;
  writeText(kLog, "AuditSamples", "1.000000");
  writeText(kLog, "AuditAverageGame", "nan");
  writeText(kLog, "AuditAverageFirstCredit", "-inf");
  AuditSampler a;
  a.paidPlay(100);
  a.playEnded(130, kLog);
  EXPECT_EQ(stored("AuditSamples"), 2.0f);
  EXPECT_EQ(stored("AuditAverageGame"), 15.0f);  // (0 x 1 + 30) / 2
  EXPECT_EQ(stored("AuditAverageFirstCredit"), 15.0f);
}

TEST(PlayAudits, PaidPlaysStopAt1024) {
  AuditSampler a;
  // The last 76 of the 1100 payments are dropped. The first one is kept, and it is the one that
  // can set the start of the play.
  for (int i = 0; i < 1100; ++i) a.paidPlay(100 + i);
  EXPECT_EQ(a.samples().paidPlays.size(), kMaxPaidPlays);
}

// ---------------------------------------------------------------- soak test

struct SoakRig {
  platform::ManualClock clock;
  SoakTest soak;
  int32_t credits = 0, price = 2, state = STATE_ATTRACT;
  std::vector<uint32_t> coinTicks;
  SoakRig() { soak.setOn(true); }
  // Plays the part of the poll timer at 100 ms per tick. The clock moves before the step, so the
  // first step sees 100 ms elapsed. A coin adds a credit at once, which later steps then see.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(100);
      if (soak.step(state, credits, price, clock.tickMs())) {
        coinTicks.push_back(clock.tickMs());
        ++credits;
      }
    }
  }
};

TEST(SoakTest, EnteringAttractWithoutCreditInsertsTheMissingCoins1100MsApart) {
  SoakRig rig;
  rig.soak.enteredAttract(0, 2, rig.clock.tickMs());
  // The first coin falls on the first tick, at 100 ms. The gap has to exceed 1100, so on 100 ms
  // ticks the second comes 1200 ms later, at 1300. The rest of the 4 seconds would show a third
  // coin if one were planned.
  rig.ticks(40);
  ASSERT_EQ(rig.coinTicks.size(), 2u);
  EXPECT_GT(rig.coinTicks[1] - rig.coinTicks[0], 1100u);
  EXPECT_LE(rig.coinTicks[1] - rig.coinTicks[0], 1200u);
}

TEST(SoakTest, TriggerIsPressed800MsOfEvery3SecondsOnceAutoPressRuns) {
  SoakRig rig;
  rig.state = STATE_SELECT;
  rig.soak.enteredSelect(rig.clock.tickMs());
  std::vector<int> pressLengths;  // in 100 ms ticks
  bool down = false;
  for (int i = 0; i < 125; ++i) {  // 12.5 s: presses start at 3.1, 6.2, 9.3 and 12.4 s
    rig.ticks(1);
    bool now = rig.soak.automaticButtons() & 1;
    // Opens a new entry when the trigger goes from up to down; the ticks that follow are added to
    // it.
    if (now && !down) pressLengths.push_back(0);
    if (now) ++pressLengths.back();
    down = now;
  }
  ASSERT_EQ(pressLengths.size(), 4u);
  // Leaves out the last press, which starts at 12.4 s and is cut off by the end of the loop. A
  // full press lasts 9 ticks: down from 3.1 s, released at 4.0 s, the first tick more than 800 ms
  // later.
  for (size_t i = 0; i + 1 < pressLengths.size(); ++i) {
    EXPECT_GE(pressLengths[i], 8);
    EXPECT_LE(pressLengths[i], 9);
  }
}

TEST(SoakTest, AttractWaits45SecondsBeforePressing) {
  SoakRig rig;
  rig.credits = 2;
  rig.soak.enteredAttract(2, 2, rig.clock.tickMs());
  // 450 ticks are exactly 45000 ms, and the wait has to be exceeded, so pressing begins one tick
  // later. Credits equal the price, so no coins are planned.
  rig.ticks(450);
  EXPECT_FALSE(rig.soak.autoPress());
  rig.ticks(1);
  EXPECT_TRUE(rig.soak.autoPress());
}

TEST(SoakTest, ARealTriggerPressInGameHandsControlBack) {
  SoakRig rig;
  rig.soak.enteredSelect(rig.clock.tickMs());
  // After 3.1 s the automatic trigger is down, so the real press has something to cancel.
  rig.ticks(31);
  uint32_t buttons = 0x1;  // the player presses the trigger
  int32_t z = 50;
  rig.soak.filterJoyInfo(STATE_GAME, 1, 0, 255, buttons, z);
  EXPECT_FALSE(rig.soak.autoPress());
  // The takeover returns before the throttle is replaced, so the real 50 stays.
  EXPECT_EQ(z, 50);
  // With the real trigger up again the automatic press doesn't come back, because the takeover
  // also cleared its bits.
  buttons = 0;
  rig.soak.filterJoyInfo(STATE_GAME, 1, 0, 255, buttons, z);
  EXPECT_EQ(buttons, 0u);
}

TEST(SoakTest, AutomaticPressesJoinTheButtonsAndDriveTheThrottleWithControlType1) {
  SoakRig rig;
  rig.soak.enteredSelect(rig.clock.tickMs());
  rig.ticks(31);  // past 3 s: the trigger is down
  ASSERT_EQ(rig.soak.automaticButtons() & 1, 1u);
  uint32_t buttons = 0x4;
  int32_t z = 50;
  rig.soak.filterJoyInfo(STATE_GAME, 1, 10, 240, buttons, z);
  EXPECT_EQ(buttons, 0x5u);
  EXPECT_EQ(z, 10);
  // Nine ticks are 900 ms, more than the 800 ms hold.
  rig.ticks(9);  // released
  // Bit 0 is still set from the filter's own press; left in, it would count as a player taking
  // over.
  buttons = 0;
  rig.soak.filterJoyInfo(STATE_GAME, 1, 10, 240, buttons, z);
  EXPECT_EQ(z, 240);
  // Restores a value that differs from both 10 and 240, so an untouched throttle can be told
  // apart.
  z = 50;
  rig.soak.filterJoyInfo(STATE_GAME, 0, 10, 240, buttons, z);
  EXPECT_EQ(z, 50);  // other control types keep the real throttle
}

TEST(SoakTest, EverySecondContinuePlansCoins) {
  SoakRig rig;
  // The first continue makes the counter 1, which is odd, so nothing is planned; the second makes
  // it 2 and plans 2 - 0 = 2 coins.
  rig.soak.enteredContinue(0, 2, rig.clock.tickMs());
  EXPECT_EQ(rig.soak.plannedCoins(), 0);
  rig.soak.enteredContinue(0, 2, rig.clock.tickMs());
  EXPECT_EQ(rig.soak.plannedCoins(), 2);
}

TEST(SoakTest, OffDoesNothing) {
  SoakRig rig;
  // The rig's constructor turns the mode on, so it is turned off again before the state changes.
  // They then return before planning coins or starting a cycle, and 10 seconds of ticks give
  // neither a coin nor a press.
  rig.soak.setOn(false);
  rig.soak.enteredAttract(0, 2, rig.clock.tickMs());
  rig.soak.enteredSelect(rig.clock.tickMs());
  rig.ticks(100);
  uint32_t buttons = 0;
  int32_t z = 50;
  rig.soak.filterJoyInfo(STATE_GAME, 1, 10, 240, buttons, z);
  EXPECT_TRUE(rig.coinTicks.empty());
  EXPECT_EQ(buttons, 0u);
  EXPECT_EQ(z, 50);
}

TEST(PlayAudits, TheAveragesAndTheirSampleCountsAgreeWhereverTheWriterIsKilled) {
  testkit::TestWorld world;
  const char* key = "Software\\Korvane\\Log\\jet";
  const char* names[] = {"AuditSamples", "AuditAverageSelect", "AuditAverageGame", "AuditAverageFirstCredit",
                         "AuditContinueSamples", "AuditAverageContinues"};
  const std::vector<std::string> before = {"3.000000", "10.000000", "50.000000", "40.000000", "1.000000", "2.000000"};
  const std::vector<std::string> after = {"4.000000", "12.500000", "62.500000", "45.000000", "2.000000", "1.500000"};
  auto prepare = [&] {
    testkit::removeSettingsStore();
    for (size_t i = 0; i < before.size(); ++i) writeText(key, names[i], before[i]);
  };
  std::set<std::vector<std::string>> seen;
  auto check = [&](int k, bool finished) {
    std::vector<std::string> now;
    for (const char* name : names) now.push_back(readText(key, name, "absent"));
    EXPECT_TRUE(now == before || now == after) << "killed at write " << k << ": AuditSamples " << now[0]
                                               << ", AuditAverageGame " << now[2];
    if (finished) {
      EXPECT_EQ(now, after);
    }
    seen.insert(now);
  };
  const auto start = std::chrono::steady_clock::now();
  testkit::CrashSweep sweep = testkit::sweepCrashPoints(KRV_PLAY_AUDIT_WRITER, {}, world.dir(), prepare, check);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(sweep.failure, "");
  EXPECT_TRUE(sweep.completed);
  EXPECT_EQ(seen.size(), 2u);
  std::printf("play audit sweep: %d kill points in %.1f s\n", sweep.killPoints, seconds);
}

}  // namespace
}  // namespace krv::input
