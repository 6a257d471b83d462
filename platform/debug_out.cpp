/*
 * Writes debug lines to standard error, or hands them to the innermost DebugCapture while one
 * exists. debugOut() formats and passes on to debugOutText(), which makes that choice under a
 * process-wide mutex.
 */
#include "platform/debug_out.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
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

void debugOutText(const std::string& text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  {
    std::lock_guard lock(gCaptureMutex);
    if (gCapture) {
      // Runs with gCaptureMutex held, so append() takes the capture's own mutex second; keep that
      // order.
      gCapture->append(line.substr(0, line.size() - 1));
      return;
    }
  }
  // One write per line keeps lines of several threads whole.
  const char* p = line.data();
  size_t left = line.size();
  // A write may be partial, so the rest is retried; an error drops it.
  while (left > 0) {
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
  // Longer messages are cut to 1023 characters.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  debugOutText(buffer);
}

DebugCapture::DebugCapture() : state_(new State) {
  std::lock_guard lock(gCaptureMutex);
  // Captures nest: with A then B, lines go to B until it ends, then to A again.
  previous_ = gCapture;
  gCapture = this;
}

DebugCapture::~DebugCapture() {
  {
    // Taking the mutex waits for an append() in progress before the state is deleted.
    std::lock_guard lock(gCaptureMutex);
    if (gCapture == this) gCapture = previous_;
  }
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
