// Plays a session script against the panel, one step after another, from the panel's
// frame loop: never blocks, advances as far as the time and the cabinet allow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/krvpanel/motion_watch.h"
#include "tools/krvpanel/panel_view.h"
#include "tools/krvpanel/session_script.h"

namespace krv::panel {

// What the script does to the panel and its output.
class ScriptActions {
 public:
  virtual ~ScriptActions() = default;
  virtual void press(const PanelControl& control) = 0;
  virtual void release(const PanelControl& control) = 0;
  virtual void setAxis(int axis, int offset) = 0;
  virtual void setHat(uint32_t direction) = 0;
  virtual void shot(const std::string& name) = 0;
  virtual void log(const std::string& line) = 0;
};

class ScriptRunner {
 public:
  enum class Result { kRunning, kPassed, kFailed };
  static constexpr uint32_t kCoinPulseGapMs = 150;

  explicit ScriptRunner(std::vector<ScriptStep> steps);

  // Runs what is due at `nowMs` given what the cabinet shows now.
  Result advance(uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion, ScriptActions& actions);

  Result result() const { return result_; }
  // Why the script failed ("line 7: expected credits 2 within 5 s; seen ...").
  const std::string& failure() const { return failure_; }
  // The step under way, for the panel's note line.
  std::string note() const;
  // The step under way waits for the console's window (the screen is to be looked at).
  bool watchesConsoleWindow() const;
  // Likewise for the selection front end's window.
  bool watchesSelectionWindow() const;

 private:
  bool holds(const ScriptStep& step, uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion) const;
  // Runs the current step; true when it is finished.
  bool run(const ScriptStep& step, uint64_t nowMs, const PanelPicture& seen, const MotionWatch& motion,
           ScriptActions& actions);

  std::vector<ScriptStep> steps_;
  size_t current_ = 0;
  bool started_ = false;
  uint64_t stepStart_ = 0;
  int pulsesGiven_ = 0;
  Result result_ = Result::kRunning;
  std::string failure_;
};

// The cabinet as a failure message shows it ("credits 0, state ATTRACT, console closed").
std::string summary(const PanelPicture& seen, const MotionWatch& motion);

}  // namespace krv::panel
