// The runner on a manual time line: the test advances the milliseconds and plays the
// cabinet's side by changing what the panel sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/krvpanel/script_runner.h"

namespace krv::panel {
namespace {

// Keeps each action as one line of text in a single list, so a test can compare the order across
// presses, axes, hats and shots. Log lines go to a list of their own and do not disturb those
// comparisons.
struct Recorder final : ScriptActions {
  std::vector<std::string> done;
  void press(const PanelControl& c) override { done.push_back(std::string("press ") + c.name); }
  void release(const PanelControl& c) override { done.push_back(std::string("release ") + c.name); }
  void setAxis(int axis, int offset) override { done.push_back("axis " + std::to_string(axis) + " " + std::to_string(offset)); }
  void setHat(uint32_t d) override { done.push_back("hat " + std::to_string(d)); }
  void shot(const std::string& name) override { done.push_back("shot " + name); }
  void log(const std::string& line) override { logged.push_back(line); }
  std::vector<std::string> logged;
};

// The picture and the motion watch belong to the fixture and are handed to the runner on each
// advance. A test therefore changes the cabinet by writing to them between two calls of at().
class Runner : public ::testing::Test {
 protected:
  // Replaces only the runner. What was seen and what was recorded stay as they are, so a test that
  // loads several scripts resets them itself where it matters.
  void load(const char* text) {
    ParsedScript s = parseScript(text);
    ASSERT_TRUE(s.ok()) << s.error;
    runner = std::make_unique<ScriptRunner>(std::move(s.steps));
  }
  ScriptRunner::Result at(uint64_t ms) { return runner->advance(ms, seen, motion, actions); }

  std::unique_ptr<ScriptRunner> runner;
  PanelPicture seen;
  MotionWatch motion;
  Recorder actions;
};

using R = ScriptRunner::Result;

TEST_F(Runner, APressIsHeldForItsTimeAndCoinsArePulsedApart) {
  // The press is due for release at 300 ms. The coin step then pulses COIN1 three times, 150 ms
  // apart: the first at 300, the second at 450.
  load("press TEST 0.3\ncoin 1 3\nshot done\n");
  EXPECT_EQ(at(0), R::kRunning);
  EXPECT_EQ(actions.done, (std::vector<std::string>{"press TEST"}));
  // One millisecond short of the 0.3 s, so the switch must still be down.
  EXPECT_EQ(at(299), R::kRunning);
  EXPECT_EQ(actions.done.size(), 1u);
  EXPECT_EQ(at(300), R::kRunning);  // released, and the first coin pulse at once
  EXPECT_EQ(actions.done, (std::vector<std::string>{"press TEST", "release TEST", "press COIN1"}));
  EXPECT_EQ(at(449), R::kRunning);
  EXPECT_EQ(actions.done.size(), 3u);
  EXPECT_EQ(at(450), R::kRunning);
  EXPECT_EQ(actions.done.back(), "press COIN1");
  EXPECT_EQ(actions.done.size(), 4u);
  // A late frame catches up with every pulse that is due, and then goes on.
  EXPECT_EQ(at(2000), R::kPassed);
  EXPECT_EQ(actions.done, (std::vector<std::string>{"press TEST", "release TEST", "press COIN1", "press COIN1",
                                                    "press COIN1", "shot done"}));
  // A step is logged in its source wording with its line number when it starts.
  EXPECT_EQ(actions.logged.front(), "line 1: press TEST 0.3");
  EXPECT_EQ(runner->note(), "Session done: everything went as scripted.");
}

TEST_F(Runner, AStepAfterAShotStartsWithTheNextFramesTime) {
  // A shot ends the frame's work, because taking it can cost real time. If the press started in
  // the same call, its hold would be counted from a time already past.
  load("shot a\npress TEST 0.2\n");
  EXPECT_EQ(at(0), R::kRunning);
  EXPECT_EQ(actions.done, (std::vector<std::string>{"shot a"}));
  // The shot took 300 ms: the press starts now and is still held 199 ms later.
  EXPECT_EQ(at(300), R::kRunning);
  // The press started at 300, so its 200 ms end at 500, not at 200. At 499 it is still held.
  EXPECT_EQ(at(499), R::kRunning);
  EXPECT_EQ(actions.done, (std::vector<std::string>{"shot a", "press TEST"}));
  EXPECT_EQ(at(500), R::kPassed);
  EXPECT_EQ(actions.done.back(), "release TEST");
}

TEST_F(Runner, AnExpectationWaitsForTheCabinetAndPassesWhenItHolds) {
  load("expect credits 2 within 5\nexpect console open\nhold B1\n");
  // With the input server running, the credits read 0, which is a valid reading but not the 2 the
  // script waits for.
  seen.status.input.running = true;
  EXPECT_EQ(at(0), R::kRunning);
  EXPECT_EQ(runner->note(), "Session line 1: expect credits 2 within 5");
  seen.status.input.credits = 2;
  // One call finishes the first step and starts the second. The logged 1.2 s is counted from the
  // step's start at 0.
  EXPECT_EQ(at(1200), R::kRunning);  // credits hold; the console is not open yet
  EXPECT_EQ(actions.logged.back(), "line 2: expect console open");
  EXPECT_EQ(actions.logged[1], "line 1: credits 2 (after 1.2 s)");
  seen.status.input.consoleOpen = true;
  EXPECT_EQ(at(1300), R::kPassed);
  // A hold takes no time and is not undone when the script ends: B1 is pressed and no release
  // follows.
  EXPECT_EQ(actions.done, (std::vector<std::string>{"press B1"}));
}

TEST_F(Runner, AnExpectationThatNeverHoldsFailsWithWhatWasSeenAndStopsTheScript) {
  load("expect state GAME within 2\nshot never\n");
  seen.status.input.running = true;
  seen.status.input.gameState = 1;
  seen.status.input.credits = 1;
  seen.boardOpen = true;
  // The 2 s run from the step's first frame at 0, so 1999 is the last millisecond that still waits
  // and 2000 fails.
  EXPECT_EQ(at(0), R::kRunning);
  EXPECT_EQ(at(1999), R::kRunning);
  EXPECT_EQ(at(2000), R::kFailed);
  // The message gives the whole picture as seen, not just the state that was asked for, so a
  // failed session can be understood from this one line.
  EXPECT_EQ(runner->failure(),
            "line 1: expected state GAME within 2 s; seen credits 1, state ATTRACT, console closed, board open, "
            "lamps 0x0000, motion server not running");
  EXPECT_EQ(at(5000), R::kFailed);
  EXPECT_TRUE(actions.done.empty()) << "nothing after a failed step runs";
  EXPECT_EQ(runner->note(), runner->failure());
}

TEST_F(Runner, ConditionsReadTheServersTheBoardAndTheLamps) {
  // Each change makes just enough of the picture true for its condition. Lamp 3 is bit 3, so
  // 0x0008 lights it alone and 0xFFF7 lights the other fifteen.
  struct Case {
    const char* expect;
    std::function<void(PanelPicture&)> make;
  } cases[] = {
      {"expect input ready", [](PanelPicture& p) { p.status.input.running = true; p.boardOpen = true; }},
      {"expect credits 0", [](PanelPicture& p) { p.status.input.running = true; }},
      {"expect console closed", [](PanelPicture& p) { p.status.input.running = true; }},
      {"expect state UNDEFINED", [](PanelPicture& p) { p.status.input.running = true; }},
      {"expect lamp 3 on", [](PanelPicture& p) { p.output = 0x0008; }},
      {"expect lamp 3 off", [](PanelPicture& p) { p.output = 0xFFF7; }},
      {"expect motion running", [](PanelPicture& p) { p.status.motion.running = true; }},
  };
  for (const Case& c : cases) {
    // Not yet: a cabinet whose servers are not running meets none of them (lamps aside).
    load(c.expect);
    // load() leaves the picture alone, so without this reset the running server of one case would
    // satisfy the next one at once.
    seen = PanelPicture{};
    // An all-zero output word already means lamp 3 is off. That case starts with the lamp lit, or
    // it would pass at 0 instead of waiting.
    seen.output = std::string(c.expect) == "expect lamp 3 off" ? 0x0008 : 0;
    EXPECT_EQ(at(0), R::kRunning) << c.expect;
    c.make(seen);
    EXPECT_EQ(at(100), R::kPassed) << c.expect;
  }
}

TEST_F(Runner, TheConsolesWindowIsLookedAtOnlyWhileAStepWaitsForIt) {
  load("wait 1\nexpect console drawn within 5\nexpect console gone\n");
  EXPECT_EQ(at(0), R::kRunning);
  // The current step is the one-second wait, which needs no look at the screen.
  EXPECT_FALSE(runner->watchesConsoleWindow());
  EXPECT_EQ(at(1000), R::kRunning);
  EXPECT_TRUE(runner->watchesConsoleWindow());
  seen.consoleWindow = WindowShown::kBlank;  // mapped, no frame yet
  EXPECT_EQ(at(1500), R::kRunning);
  seen.consoleWindow = WindowShown::kDrawn;
  EXPECT_EQ(at(1600), R::kRunning);
  EXPECT_EQ(actions.logged.back(), "line 3: expect console gone");
  EXPECT_TRUE(runner->watchesConsoleWindow());
  seen.consoleWindow = WindowShown::kBlank;
  EXPECT_EQ(at(1700), R::kRunning) << "a blank window is still there";
  seen.consoleWindow = WindowShown::kAbsent;
  EXPECT_EQ(at(1800), R::kPassed);
  // With the script finished, no step waits for the window any more.
  EXPECT_FALSE(runner->watchesConsoleWindow());
}

TEST_F(Runner, TheSelectionWindowIsWatchedApartFromTheConsoles) {
  load("expect selection drawn within 5\nexpect selection gone within 5\n");
  // The answer comes from the current step and holds before the first advance, so the caller can
  // look at the right window for the very first frame.
  EXPECT_TRUE(runner->watchesSelectionWindow());
  EXPECT_FALSE(runner->watchesConsoleWindow());
  seen.consoleWindow = WindowShown::kDrawn;  // the console's window is not the selection's
  EXPECT_EQ(at(100), R::kRunning);
  seen.selectionWindow = WindowShown::kDrawn;
  EXPECT_EQ(at(200), R::kRunning);
  EXPECT_EQ(actions.logged.back(), "line 2: expect selection gone within 5");
  seen.selectionWindow = WindowShown::kAbsent;
  EXPECT_EQ(at(300), R::kPassed);
  EXPECT_FALSE(runner->watchesSelectionWindow());
}

TEST_F(Runner, MotionMustMoveAndThenRestForASecond) {
  load("expect motion moved within 20\nexpect motion settled within 20\n");
  MotionStatus m;
  m.running = true;
  EXPECT_EQ(at(0), R::kRunning);
  // Half the travel is well over the tenth that counts as a move.
  m.pose[4] = 0.5 * 0.1752310569002422;  // pitch at half its travel
  motion.add(100, m);
  EXPECT_EQ(at(100), R::kRunning);
  EXPECT_EQ(actions.logged.back(), "line 2: expect motion settled within 20");
  // The platform is back at its middle at 200, so at 1100 it has rested only 900 ms.
  m.pose[4] = 0;
  motion.add(200, m);
  EXPECT_EQ(at(1100), R::kRunning);
  m.pose[0] = 0.01;  // a bump breaks the rest
  motion.add(1150, m);
  m.pose[0] = 0;
  // The rest is counted anew from here: 2299 is 999 ms later and still waits, 2300 completes the
  // second.
  motion.add(1300, m);
  EXPECT_EQ(at(2299), R::kRunning);
  EXPECT_EQ(at(2300), R::kPassed);
}

TEST(MotionWatchTest, ReadingsOfAStoppedServerAndSmallMovesDoNotCount) {
  MotionWatch w;
  MotionStatus m;
  // The displacement is large enough to count, so only the stopped server keeps this reading out.
  m.pose[2] = 0.03;
  w.add(0, m);  // not running: skipped
  EXPECT_FALSE(w.moved());
  m.running = true;
  m.pose[2] = 0.0035;  // under a tenth of the heave travel
  w.add(10, m);
  EXPECT_FALSE(w.moved());
  EXPECT_FALSE(w.settled(5000)) << "never moved, so never settled";
  m.pose[2] = 0.03;
  w.add(20, m);
  EXPECT_TRUE(w.moved());
  EXPECT_GT(w.largestShare(), 0.7);
  // The last reading is still 0.03 off the middle. Nearly five seconds without a change do not
  // make that settled.
  EXPECT_FALSE(w.settled(5000));
}

}  // namespace
}  // namespace krv::panel
