/*
 * Turns the text of a session script into steps, and a step's condition back into words for
 * messages. parseScript cuts the text into lines, drops comments and blanks, and hands the words
 * of each remaining line to parseStep, which picks the kind by the first word and checks the
 * arguments; expect lines go on to parseExpect. Each parser returns false with a reason, to which
 * parseScript adds the line number. Ranges are enforced here, so the runner can use the values
 * without checking them again.
 */
#include "tools/krvpanel/session_script.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/krvpanel/cabinet_status.h"

namespace krv::panel {
namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Seconds as a whole number of milliseconds; 0 .. one hour.
bool seconds(const std::string& word, uint32_t& ms) {
  errno = 0;
  char* end = nullptr;
  const double s = std::strtod(word.c_str(), &end);
  // *end rejects trailing characters such as "5s", and isfinite rejects "nan" and "inf", which
  // strtod accepts. "0.2" gives 200 ms; the upper limit gives 3600000, well within uint32_t.
  if (word.empty() || *end || errno || !std::isfinite(s) || s < 0 || s > 3600) return false;
  ms = uint32_t(std::lround(s * 1000));
  return true;
}

// Base 0 lets strtol read "0x10" as 16, but also "010" as 8. The limits must fit int32_t for the
// cast to keep the value, and `out` is left alone on failure.
bool integer(const std::string& word, long min, long max, int32_t& out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || *end || errno || v < min || v > max) return false;
  out = int32_t(v);
  return true;
}

// Parses "expect ..." words after the keyword; the reason in `error` when bad.
bool parseExpect(const std::vector<std::string>& w, ScriptStep& step, std::string& error) {
  size_t n = w.size();
  // A trailing "within SECONDS".
  if (n >= 3 && same(w[n - 2], "within")) {
    if (!seconds(w[n - 1], step.withinMs)) {
      error = "\"within\" needs seconds (0 .. 3600)";
      return false;
    }
    // The conditions below then count words as if no limit had been given: "expect credits 2
    // within 5" goes from five words to three, with withinMs at 5000. "expect within 5" is left
    // with one word and is refused.
    n -= 2;
  }
  if (n < 2) {
    error = "expect what?";
    return false;
  }
  const std::string& what = w[1];
  const std::string arg = n >= 3 ? w[2] : "";
  // Requiring an exact count refuses surplus words, so "expect credits 2 3" is an unknown
  // condition rather than a check for 2.
  const bool oneArg = n == 3;
  if (same(what, "input") && oneArg && same(arg, "ready")) {
    step.condition = Condition::kInputReady;
  } else if (same(what, "credits") && oneArg && integer(arg, 0, 1000000, step.value)) {
    step.condition = Condition::kCredits;
  } else if (same(what, "console") && oneArg && (same(arg, "open") || same(arg, "closed"))) {
    step.condition = same(arg, "open") ? Condition::kConsoleOpen : Condition::kConsoleClosed;
  } else if (same(what, "console") && oneArg && (same(arg, "drawn") || same(arg, "gone"))) {
    step.condition = same(arg, "drawn") ? Condition::kConsoleDrawn : Condition::kConsoleGone;
  } else if (same(what, "selection") && oneArg && (same(arg, "drawn") || same(arg, "gone"))) {
    step.condition = same(arg, "drawn") ? Condition::kSelectionDrawn : Condition::kSelectionGone;
  } else if (same(what, "state") && oneArg && gameStateFromName(arg) >= 0) {
    step.condition = Condition::kGameState;
    step.value = gameStateFromName(arg);
  } else if (same(what, "lamp") && n == 4 && integer(arg, 0, 15, step.value) && (same(w[3], "on") || same(w[3], "off"))) {
    step.condition = same(w[3], "on") ? Condition::kLampOn : Condition::kLampOff;
  } else if (same(what, "motion") && oneArg && same(arg, "running")) {
    step.condition = Condition::kMotionRunning;
  } else if (same(what, "motion") && oneArg && same(arg, "moved")) {
    step.condition = Condition::kMotionMoved;
  } else if (same(what, "motion") && oneArg && same(arg, "settled")) {
    step.condition = Condition::kMotionSettled;
  } else {
    // Rebuilt from the first n words only, so the message leaves out a valid "within" part.
    std::string asked = what;
    for (size_t i = 2; i < n; ++i) asked += " " + w[i];
    error = "unknown condition \"" + asked + "\"";
    return false;
  }
  return true;
}

// Fills in only the fields the step's kind uses; the others keep their defaults. On failure the
// step may be half filled, and parseScript discards it.
bool parseStep(const std::vector<std::string>& w, ScriptStep& step, std::string& error) {
  if (w.empty()) {
    error = "no step on the line";
    return false;
  }
  const std::string& verb = w[0];
  const size_t n = w.size();
  // Returns false in every case, so a branch can set the reason and fail in one statement.
  auto bad = [&](std::string why) {
    error = std::move(why);
    return false;
  };
  auto needControl = [&](const std::string& name) {
    step.control = findControl(name);
    if (!step.control) error = "no control \"" + name + "\" on the panel";
    return step.control != nullptr;
  };
  if (same(verb, "wait")) {
    step.kind = StepKind::kWait;
    if (n != 2 || !seconds(w[1], step.durationMs)) return bad("wait SECONDS");
  } else if (same(verb, "press")) {
    step.kind = StepKind::kPress;
    // Set before the optional argument is read, so "press TEST" is held for 200 ms and "press TEST
    // 1.5" for 1500 ms.
    step.durationMs = 200;
    if (n < 2 || n > 3) return bad("press CONTROL [SECONDS]");
    if (!needControl(w[1])) return false;
    if (n == 3 && !seconds(w[2], step.durationMs)) return bad("press CONTROL [SECONDS]");
  } else if (same(verb, "hold") || same(verb, "release")) {
    step.kind = same(verb, "hold") ? StepKind::kHold : StepKind::kRelease;
    if (n != 2) return bad(verb + " CONTROL");
    if (!needControl(w[1])) return false;
  } else if (same(verb, "coin")) {
    step.kind = StepKind::kCoin;
    int32_t mech = 0, count = 1;
    // The word count is tested first, so w[1] and w[2] are read only when they exist. A count of 0
    // is refused, so a coin step gives at least one pulse.
    if (n < 2 || n > 3 || !integer(w[1], 1, 2, mech) || (n == 3 && !integer(w[2], 1, 100, count)))
      return bad("coin 1|2 [COUNT 1..100]");
    step.control = findControl(mech == 1 ? "COIN1" : "COIN2");
    step.count = count;
  } else if (same(verb, "axis")) {
    step.kind = StepKind::kAxis;
    if (n != 3) return bad("axis X|Y|THROTTLE OFFSET");
    if (same(w[1], "X")) step.axis = 0;
    else if (same(w[1], "Y")) step.axis = 1;
    else if (same(w[1], "THROTTLE")) step.axis = 2;
    else return bad("axis X|Y|THROTTLE OFFSET");
    // The same range that PanelInput::setAxis clamps to; a script with an offset outside it is
    // refused instead of being clamped.
    if (!integer(w[2], -127, 128, step.value)) return bad("axis offset -127 .. 128");
  } else if (same(verb, "hat")) {
    step.kind = StepKind::kHat;
    if (n != 2 || !integer(w[1], 0, 8, step.value)) return bad("hat 0..8");
  } else if (same(verb, "expect")) {
    step.kind = StepKind::kExpect;
    return parseExpect(w, step, error);
  } else if (same(verb, "shot")) {
    step.kind = StepKind::kShot;
    if (n != 2) return bad("shot NAME");
    // Dots and slashes are refused, so a name can carry neither a directory nor an extension. The
    // cast matters because isalnum is undefined for negative char values.
    for (char c : w[1])
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
        return bad("a shot's name holds only letters, digits, '-' and '_'");
    step.text = w[1];
  } else if (same(verb, "log")) {
    step.kind = StepKind::kLog;
    // Cut from the source line, not joined from the words, so spacing inside the text survives.
    // The source is already trimmed, so anything longer than "log" has a non-blank character for
    // the search to find.
    step.text = step.source.size() > 3 ? step.source.substr(step.source.find_first_not_of(" \t", 3)) : "";
  } else {
    return bad("unknown step \"" + verb + "\"");
  }
  return true;
}

}  // namespace

// An empty text, or one of comments only, gives no steps and no error. A bad line also leaves no
// steps, so callers must check ok() to tell the two apart.
ParsedScript parseScript(std::string_view text) {
  ParsedScript script;
  int lineNumber = 0;
  size_t at = 0;
  // When the text ends in a newline, `at` equals the size and one more, empty line is read and
  // skipped. A last line without a newline sets `at` past the size, which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // Any white space counts as blank, as it does between words: a line of only a form
    // feed or a vertical tab has no words and is skipped like an empty one.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    // Both `at` and lineNumber have moved on already, so skipped lines still count and messages
    // match the file's numbering.
    if (line.empty()) continue;
    ScriptStep step;
    step.line = lineNumber;
    // Must be set before parseStep, which takes a log step's text from it.
    step.source = std::string(line);
    std::string error;
    if (!parseStep(words(line), step, error)) {
      script.error = "line " + std::to_string(lineNumber) + ": " + error;
      script.steps.clear();
      return script;
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

// Meaningful only for expect steps: any other kind still has the default condition and would read
// "input ready". The time limit is not included; the runner adds it to its failure message.
std::string describe(const ScriptStep& s) {
  switch (s.condition) {
    case Condition::kInputReady: return "input ready";
    case Condition::kCredits: return "credits " + std::to_string(s.value);
    case Condition::kConsoleOpen: return "console open";
    case Condition::kConsoleClosed: return "console closed";
    case Condition::kConsoleDrawn: return "console drawn";
    case Condition::kConsoleGone: return "console gone";
    case Condition::kSelectionDrawn: return "selection drawn";
    case Condition::kSelectionGone: return "selection gone";
    case Condition::kGameState: return std::string("state ") + gameStateName(s.value);
    case Condition::kLampOn: return "lamp " + std::to_string(s.value) + " on";
    case Condition::kLampOff: return "lamp " + std::to_string(s.value) + " off";
    case Condition::kMotionRunning: return "motion running";
    case Condition::kMotionMoved: return "motion moved";
    case Condition::kMotionSettled: return "motion settled";
  }
  return "?";
}

}  // namespace krv::panel
