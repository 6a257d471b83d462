/*
 * Turns a formatted message into one newline-terminated line and sends it either to the active
 * capture or to standard error, with a priority prefix when that is the journal's stream. Captures
 * form a chain through previous_, guarded by a process-wide mutex, while each capture's lines have
 * a mutex of their own. A line being captured takes the process-wide mutex first, then the
 * capture's.
 */
#include "platform/debug_out.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace krv::platform {

struct DebugCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

namespace {
std::mutex gCaptureMutex;
DebugCapture* gCapture = nullptr;  // the debug output is process-wide, so is its capture
}  // namespace

int debugLinePriority(std::string_view line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
  // Tested before the error words, so "warning: read failed" is 4, not 3.
  if (has("warning") || has("not permitted")) return 4;
  if (has("error") || has("fail") || has("cannot") || has("can't") || has("could not") || has("lost") ||
      has("denied") || has("refused"))
    return 3;
  return 6;
}

bool isJournalStream(const char* journalStream, int fd) {
  if (!journalStream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(journalStream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void debugOutText(const std::string& text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  {
    std::lock_guard lock(gCaptureMutex);
    if (gCapture) {
      // Appended while gCaptureMutex is held, so the capture cannot be destroyed in the middle of
      // the call.
      gCapture->append(line.substr(0, line.size() - 1));
      return;
    }
  }
  // Checked per line (a getenv and an fstat): a process whose standard error changes
  // (a child after fork and dup2) still gets it right.
  if (isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {
    static const char* const kPrefix[] = {SD_EMERG, SD_ALERT, SD_CRIT, SD_ERR, SD_WARNING, SD_NOTICE, SD_INFO, SD_DEBUG};
    // The table is ordered by syslog number, so the priority is its index: 3 picks SD_ERR.
    line.insert(0, kPrefix[debugLinePriority(line)]);
  }
  // One write per line keeps lines of several threads whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A short write goes on from where it stopped; a result of zero or less drops the rest of the
    // line.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
}

void debugOut(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters; debugOutText then supplies the newline if the cut
  // removed it.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  debugOutText(buffer);
}

DebugCapture::DebugCapture() : state_(new State) {
  std::lock_guard lock(gCaptureMutex);
  previous_ = gCapture;
  gCapture = this;
}

DebugCapture::~DebugCapture() {
  {
    std::lock_guard lock(gCaptureMutex);
    // A capture that is no longer the newest leaves the active one in place.
    if (gCapture == this) gCapture = previous_;
  }
  // Freed only after the capture is uninstalled under the lock, so debugOutText can no longer
  // reach this state.
  delete state_;
}

void DebugCapture::append(const std::string& line) {
  std::lock_guard lock(state_->mutex);
  state_->lines.push_back(line);
}

std::vector<std::string> DebugCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool DebugCapture::contains(const std::string& fragment) const {
  std::lock_guard lock(state_->mutex);
  for (auto& l : state_->lines)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void DebugCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace krv::platform
