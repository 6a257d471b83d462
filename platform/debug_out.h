// The debug output every process writes its log lines to: one line on standard error
// per call (journald keeps it under systemd). Tests capture the lines instead.
// When standard error is the stream journald gave the process, each line starts with the
// sd-daemon priority prefix ("<3>" error, "<4>" warning, "<6>" info), so journalctl -p
// sorts them; on a terminal or a file the lines stand as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv::platform {

// printf-style; the text is written as one line (a newline is added if missing).
void debugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes text as it stands (no formatting).
void debugOutText(const std::string& text);

// The syslog priority a line is logged at: 3 (error) for a line that says something
// failed, 4 (warning) for a warning, else 6 (info). Lines keep the cabinet's wording, so
// the priority is read from it here, in one place.
int debugLinePriority(std::string_view line);

// True when `fd` is the stream journald connected (JOURNAL_STREAM, "device:inode", names
// it); false when journalStream is null or names another file.
bool isJournalStream(const char* journalStream, int fd);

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
