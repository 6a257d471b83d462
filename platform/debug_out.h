// The debug output every process writes its log lines to: one line on standard error
// per call (journald keeps it under systemd). Tests capture the lines instead.
#pragma once

#include <string>
#include <vector>

namespace krv::platform {

// printf-style; the text is written as one line (a newline is added if missing).
void debugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes text as it stands (no formatting).
void debugOutText(const std::string& text);

// While alive, debug lines of this process go to this capture (and not to stderr).
// Only one capture is active at a time; the newest wins until it is destroyed.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // Lines without their trailing newline.
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  void clear();

  void append(const std::string& line);  // used by debugOut

 private:
  struct State;
  State* state_;
  DebugCapture* previous_;
};

}  // namespace krv::platform
