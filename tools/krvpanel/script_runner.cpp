/*
 * Plays parsed steps against the panel without blocking. Each call of advance starts the current
 * step once, through the ScriptActions it is given, then asks run whether the step is finished,
 * and moves on within the same call until a step needs more time or a result is reached. An expect
 * step asks holds about the gathered picture and the motion watch, and builds the failure text
 * from describe and summary when its time is up. Calls must come with times that do not go
 * backwards.
 */
#include "tools/krvpanel/script_runner.h"

#include <cstdio>

namespace krv::panel {

// Credits, game state and console are printed only while the input server runs, since they come
// from its status. The buffer is copied into the string before the motion part reuses it; a
// largest share of 0.25 reads as 25%.
std::string summary(const PanelPicture& seen, const MotionWatch& motion) {
  const InputStatus& in = seen.status.input;
  char text[256];
  if (!in.running) {
    std::snprintf(text, sizeof text, "input server not running, board %s", seen.boardOpen ? "open" : "not open");
  } else {
    std::snprintf(text, sizeof text, "credits %d, state %s, console %s, board %s, lamps 0x%04X", in.credits,
                  gameStateName(in.gameState), in.consoleOpen ? "open" : "closed", seen.boardOpen ? "open" : "not open",
                  seen.output);
  }
  std::string s = text;
  if (seen.status.motion.running) {
    std::snprintf(text, sizeof text, ", motion reached %.0f%% of its travel", motion.largestShare() * 100);
    s += text;
  } else {
    s += ", motion server not running";
  }
  return s;
}

ScriptRunner::ScriptRunner(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {
  // With no steps there is no steps_[0] for advance or note to read, so the session counts as
  // passed from the start.
  if (steps_.empty()) result_ = Result::kPassed;
}

// The result is tested before the step is read: after a pass, current_ equals steps_.size() and
// indexes nothing.
std::string ScriptRunner::note() const {
  if (result_ == Result::kPassed) return "Session done: everything went as scripted.";
  if (result_ == Result::kFailed) return failure_;
  const ScriptStep& s = steps_[current_];
  return "Session line " + std::to_string(s.line) + ": " + s.source;
}

bool ScriptRunner::watchesConsoleWindow() const {
  if (result_ != Result::kRunning) return false;
  const ScriptStep& s = steps_[current_];
  return s.kind == StepKind::kExpect && (s.condition == Condition::kConsoleDrawn || s.condition == Condition::kConsoleGone);
}

bool ScriptRunner::watchesSelectionWindow() const {
  if (result_ != Result::kRunning) return false;
  const ScriptStep& s = steps_[current_];
  return s.kind == StepKind::kExpect &&
         (s.condition == Condition::kSelectionDrawn || s.condition == Condition::kSelectionGone);
}

// Conditions on input server values also require it to be running, so "console closed" does not
// hold merely because the server is down.
bool ScriptRunner::holds(const ScriptStep& s, uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion) const {
  const InputStatus& in = seen.status.input;
  switch (s.condition) {
    case Condition::kInputReady: return in.running && seen.boardOpen;
    case Condition::kCredits: return in.running && in.credits == s.value;
    case Condition::kConsoleOpen: return in.running && in.consoleOpen;
    case Condition::kConsoleClosed: return in.running && !in.consoleOpen;
    case Condition::kConsoleDrawn: return seen.consoleWindow == WindowShown::kDrawn;
    case Condition::kConsoleGone: return seen.consoleWindow == WindowShown::kAbsent;
    case Condition::kSelectionDrawn: return seen.selectionWindow == WindowShown::kDrawn;
    case Condition::kSelectionGone: return seen.selectionWindow == WindowShown::kAbsent;
    case Condition::kGameState: return in.running && in.gameState == s.value;
    // The parser limits value to 0..15, which keeps the shift in range. With output 0x0005, lamp 2
    // is on (5 >> 2 is 1) and lamp 1 is off.
    case Condition::kLampOn: return (seen.output >> s.value) & 1u;
    case Condition::kLampOff: return !((seen.output >> s.value) & 1u);
    case Condition::kMotionRunning: return seen.status.motion.running;
    case Condition::kMotionMoved: return motion.moved();
    case Condition::kMotionSettled: return motion.settled(nowMs);
  }
  return false;
}

bool ScriptRunner::run(const ScriptStep& s, uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion,
                       ScriptActions& actions) {
  // Zero in the call that starts the step. The subtraction is unsigned, so a time before
  // stepStart_ would wrap to a huge value and end waits at once.
  const uint64_t elapsed = nowMs - stepStart_;
  switch (s.kind) {
    case StepKind::kWait: return elapsed >= s.durationMs;
    case StepKind::kPress:
      if (elapsed < s.durationMs) return false;
      actions.release(*s.control);
      return true;
    case StepKind::kCoin:
      // One pulse now, the next ones kCoinPulseGapMs apart, as a coin mechanism gives them.
      while (pulsesGiven_ < s.count && elapsed >= uint64_t(pulsesGiven_) * kCoinPulseGapMs) {
        actions.press(*s.control);
        ++pulsesGiven_;
      }
      return pulsesGiven_ >= s.count;
    case StepKind::kExpect:
      // Tested before the time limit, so a condition that holds on a late frame still passes, and
      // "within 0" gets one look.
      if (holds(s, nowMs, seen, motion)) {
        char text[64];
        std::snprintf(text, sizeof text, " (after %.1f s)", elapsed / 1000.0);
        actions.log("line " + std::to_string(s.line) + ": " + describe(s) + text);
        return true;
      }
      if (elapsed >= s.withinMs) {
        char within[32];
        std::snprintf(within, sizeof within, "%g", s.withinMs / 1000.0);
        failure_ = "line " + std::to_string(s.line) + ": expected " + describe(s) + " within " + within + " s; seen " +
                   summary(seen, motion);
        // Returning false after this makes advance leave its loop, so current_ stays on the failed
        // step.
        result_ = Result::kFailed;
      }
      return false;
    default: return true;  // the instant steps are done when they start
  }
}

ScriptRunner::Result ScriptRunner::advance(uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion,
                                           ScriptActions& actions) {
  while (result_ == Result::kRunning) {
    const ScriptStep& s = steps_[current_];
    if (!started_) {
      started_ = true;
      stepStart_ = nowMs;
      pulsesGiven_ = 0;
      actions.log("line " + std::to_string(s.line) + ": " + s.source);
      switch (s.kind) {
        case StepKind::kPress:
        case StepKind::kHold: actions.press(*s.control); break;
        case StepKind::kRelease: actions.release(*s.control); break;
        case StepKind::kAxis: actions.setAxis(s.axis, s.value); break;
        case StepKind::kHat: actions.setHat(uint32_t(s.value)); break;
        case StepKind::kShot: actions.shot(s.text); break;
        default: break;
      }
    }
    if (!run(s, nowMs, seen, motion, actions)) break;
    started_ = false;
    // Passing here ends the loop before steps_ is indexed past its end.
    if (++current_ == steps_.size()) result_ = Result::kPassed;
    // Writing frames takes a while: the next step starts with the next frame's time, so
    // a press after a shot is held for its whole time.
    if (s.kind == StepKind::kShot) break;
  }
  return result_;
}

}  // namespace krv::panel
