// Scripted sessions for the headless cabinet: a text file of steps the panel plays as a
// developer would (press TEST, insert coins, wait for the game) and checks the cabinet
// answers as expected. One step per line; '#' starts a comment.
//
//   wait SECONDS                  do nothing for a while
//   press CONTROL [SECONDS]       press, release after SECONDS (default 0.2)
//   hold CONTROL / release CONTROL
//   coin MECHANISM [COUNT]        COUNT pulses (default 1) on coin mechanism 1 or 2
//   axis X|Y|THROTTLE OFFSET      stick or throttle offset from the centre, -127 .. 128
//   hat DIRECTION                 0 centred, 1..8 clockwise from up
//   expect CONDITION [within SECONDS]   wait until it holds (default within 10 s), else fail
//   shot NAME                     write the panel and screen frames as PNG
//   log TEXT                      a line in the session's log
//
// Controls are the panel's names (TEST, SERVICE, VOLUP, VOLDOWN, COIN1, COIN2, EMO,
// MOTION, B1..B6). Conditions:
//   input ready                   the input server answers and has the board open
//   credits N                     the credit count is N
//   console open | closed         the operator console has (or has left) the cabinet
//   console drawn | gone          the console's window shows a picture; has no window
//   selection drawn | gone        likewise the selection front end's window
//   state NAME                    the game state (UNDEFINED, ATTRACT, SELECT, GAME, CONTINUE)
//   lamp BIT on | off             output lamp BIT (0..15)
//   motion running | moved | settled
//                                 the motion server answers; the platform has moved
//                                 beyond a tenth of its travel; it has moved and is back
//                                 at rest for a second
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/krvpanel/panel_controls.h"

namespace krv::panel {

enum class StepKind { kWait, kPress, kHold, kRelease, kCoin, kAxis, kHat, kExpect, kShot, kLog };

enum class Condition {
  kInputReady,
  kCredits,
  kConsoleOpen,
  kConsoleClosed,
  kConsoleDrawn,
  kConsoleGone,
  kSelectionDrawn,
  kSelectionGone,
  kGameState,
  kLampOn,
  kLampOff,
  kMotionRunning,
  kMotionMoved,
  kMotionSettled,
};

struct ScriptStep {
  int line = 0;            // in the file, from 1
  std::string source;      // the line without its comment
  StepKind kind = StepKind::kWait;
  const PanelControl* control = nullptr;  // press, hold, release; coin: its mechanism's control
  uint32_t durationMs = 0;                // wait, press (held time)
  int count = 1;                          // coin pulses
  int axis = 0;                           // axis: 0 X, 1 Y, 2 throttle
  int32_t value = 0;                      // axis offset, hat direction, expected number
  Condition condition = Condition::kInputReady;
  uint32_t withinMs = 10000;              // expect
  std::string text;                       // shot name, log text
};

struct ParsedScript {
  std::vector<ScriptStep> steps;
  std::string error;  // "line N: ..." for the first bad line; empty when the script is good
  bool ok() const { return error.empty(); }
};

ParsedScript parseScript(std::string_view text);

// How a condition reads in messages ("credits 2", "console open").
std::string describe(const ScriptStep& expect);

}  // namespace krv::panel
