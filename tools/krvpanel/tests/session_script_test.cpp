/*
 * Pins down the language of session scripts: what the parser makes of the steps and conditions,
 * which defaults it fills in, and how it words a refusal. The scripts are given as text in memory
 * and the resulting step list is inspected, so no cabinet, server or screen takes part. A script
 * is accepted whole or refused whole: one bad line gives an error with its number and an empty
 * step list. Times are written in seconds and kept in milliseconds.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/krvpanel/panel_controls.h"
#include "tools/krvpanel/session_script.h"

namespace krv::panel {
namespace {

TEST(SessionScript, EveryStepReadsAsWritten) {
  // Eighteen lines give sixteen steps: the comment and the blank line make none, but they still
  // count as lines. The script also mixes in lower-case names, a trailing comment, a leading tab
  // and a carriage return before a line's end.
  const ParsedScript s = parseScript(
      "# a session\n"
      "\n"
      "wait 1.5\n"
      "press TEST\n"
      "press service 0.5   # held half a second\n"
      "hold VOLUP\n"
      "release VOLUP\n"
      "coin 2 3\n"
      "coin 1\n"
      "axis throttle -20\n"
      "hat 8\n"
      "expect credits 3 within 2.5\n"
      "expect state game\n"
      "expect lamp 15 on\n"
      "expect motion settled within 30\n"
      "\texpect console closed\r\n"
      "shot after-coins\n"
      "log the game begins\n");
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(s.steps.size(), 16u);
  const auto& st = s.steps;
  EXPECT_EQ(st[0].kind, StepKind::kWait);
  EXPECT_EQ(st[0].durationMs, 1500u);
  // The wait is the first step but the third line, and messages need the line.
  EXPECT_EQ(st[0].line, 3);
  EXPECT_EQ(st[1].kind, StepKind::kPress);
  EXPECT_EQ(st[1].control, findControl("TEST"));
  // Without a time of its own a press lasts 200 ms.
  EXPECT_EQ(st[1].durationMs, 200u);
  // Names are found whatever their case, and the step points at the same control that findControl
  // returns.
  EXPECT_EQ(st[2].control, findControl("SERVICE"));
  EXPECT_EQ(st[2].durationMs, 500u);
  // The source text is kept without the trailing comment, since it is what the runner's log shows.
  EXPECT_EQ(st[2].source, "press service 0.5");
  EXPECT_EQ(st[3].kind, StepKind::kHold);
  EXPECT_EQ(st[4].kind, StepKind::kRelease);
  EXPECT_EQ(st[5].kind, StepKind::kCoin);
  // The first number picks the coin switch and the second is the count, which is 1 when left out.
  EXPECT_EQ(st[5].control, findControl("COIN2"));
  EXPECT_EQ(st[5].count, 3);
  EXPECT_EQ(st[6].control, findControl("COIN1"));
  EXPECT_EQ(st[6].count, 1);
  // Axes are numbered in the order X, Y, THROTTLE, from 0.
  EXPECT_EQ(st[7].axis, 2);
  EXPECT_EQ(st[7].value, -20);
  EXPECT_EQ(st[8].value, 8);
  EXPECT_EQ(st[9].condition, Condition::kCredits);
  EXPECT_EQ(st[9].value, 3);
  EXPECT_EQ(st[9].withinMs, 2500u);
  EXPECT_EQ(st[10].condition, Condition::kGameState);
  EXPECT_EQ(st[10].value, 3);
  // No "within" was written, so the default of ten seconds applies.
  EXPECT_EQ(st[10].withinMs, 10000u);
  // The description uses the state's own spelling, not the script's lower case.
  EXPECT_EQ(describe(st[10]), "state GAME");
  EXPECT_EQ(st[11].condition, Condition::kLampOn);
  EXPECT_EQ(st[11].value, 15);
  EXPECT_EQ(st[12].condition, Condition::kMotionSettled);
  EXPECT_EQ(st[13].condition, Condition::kConsoleClosed);
  EXPECT_EQ(st[14].kind, StepKind::kShot);
  EXPECT_EQ(st[14].text, "after-coins");
  EXPECT_EQ(st[15].kind, StepKind::kLog);
  EXPECT_EQ(st[15].text, "the game begins");
}

TEST(SessionScript, ABadLineIsNamedWithItsNumberAndNothingRuns) {
  // The expected errors leave out the line prefix, which the loop adds. Several rows sit just
  // outside a limit: 0 and 101 coins, axis offset 129, hat 9 and lamp 16.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"jump 3", "unknown step \"jump\""},
      {"wait", "wait SECONDS"},
      {"wait -1", "wait SECONDS"},
      {"wait 1e9", "wait SECONDS"},
      {"wait nan", "wait SECONDS"},
      {"press", "press CONTROL [SECONDS]"},
      {"press LEVER", "no control \"LEVER\" on the panel"},
      {"press TEST x", "press CONTROL [SECONDS]"},
      {"hold", "hold CONTROL"},
      {"coin 3", "coin 1|2 [COUNT 1..100]"},
      {"coin 1 0", "coin 1|2 [COUNT 1..100]"},
      {"coin 1 101", "coin 1|2 [COUNT 1..100]"},
      {"axis Z 3", "axis X|Y|THROTTLE OFFSET"},
      {"axis X 129", "axis offset -127 .. 128"},
      {"hat 9", "hat 0..8"},
      {"expect", "expect what?"},
      {"expect credits", "unknown condition \"credits\""},
      {"expect credits two", "unknown condition \"credits two\""},
      {"expect state PLAYING", "unknown condition \"state PLAYING\""},
      {"expect lamp 16 on", "unknown condition \"lamp 16 on\""},
      {"expect lamp 3 dim", "unknown condition \"lamp 3 dim\""},
      {"expect console open within", "unknown condition \"console open within\""},
      {"expect console open within soon", "\"within\" needs seconds (0 .. 3600)"},
      {"shot ../../etc/passwd", "a shot's name holds only letters, digits, '-' and '_'"},
      {"shot", "shot NAME"},
  };
  for (const Case& c : cases) {
    const ParsedScript s = parseScript(std::string("wait 1\n# fine so far\n") + c.line + "\nwait 1\n");
    EXPECT_FALSE(s.ok()) << c.line;
    EXPECT_EQ(s.error, std::string("line 3: ") + c.error) << c.line;
    EXPECT_TRUE(s.steps.empty()) << c.line;
  }
}

TEST(SessionScript, TheConsolesWindowHasConditionsOfItsOwn) {
  const ParsedScript s = parseScript("expect console drawn within 3\nexpect console gone\n");
  ASSERT_TRUE(s.ok()) << s.error;
  // Drawn and gone are about the window on the screen and are conditions apart from open and
  // closed.
  EXPECT_EQ(s.steps[0].condition, Condition::kConsoleDrawn);
  EXPECT_EQ(s.steps[0].withinMs, 3000u);
  EXPECT_EQ(describe(s.steps[0]), "console drawn");
  EXPECT_EQ(s.steps[1].condition, Condition::kConsoleGone);
  EXPECT_EQ(describe(s.steps[1]), "console gone");
}

TEST(SessionScript, AnEmptyScriptHasNoSteps) {
  // Form feeds, vertical tabs and carriage returns are blank space like spaces and tabs, so a line
  // made only of them is no unknown step.
  for (const char* text : {"", "\n\n", "# only a comment\n   \n", "\f\n", "\v", " \f\v\t\r\n# x\n"}) {
    const ParsedScript s = parseScript(text);
    EXPECT_TRUE(s.ok()) << text;
    EXPECT_TRUE(s.steps.empty());
  }
}

}  // namespace
}  // namespace krv::panel
