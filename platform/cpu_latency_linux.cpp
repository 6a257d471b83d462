/*
 * Implements the latency request on a device file, plus the recording double. For the real one,
 * the open descriptor is the request: hold() opens and writes, release() or destruction closes,
 * and a mutex guards the state.
 */
#include "platform/cpu_latency.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/debug_out.h"

namespace krv::platform {
namespace {

class DeviceLatencyRequest final : public CpuLatencyRequest {
 public:
  explicit DeviceLatencyRequest(std::string device) : device_(std::move(device)) {}
  ~DeviceLatencyRequest() override { release(); }

  bool hold(int32_t microseconds) override {
    std::lock_guard lock(mutex_);
    // Only a repeat of the same latency is a no-op. A different value drops the old request first,
    // so a failure below leaves nothing held.
    if (fd_ >= 0 && microseconds == latency_) return true;
    closeLocked();
    int fd = ::open(device_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      reportOnce("cannot open " + device_ + " (" + std::strerror(errno) + ")");
      return false;
    }
    // The kernel takes the latency as a 32-bit binary value; the request lasts while
    // the file stays open.
    if (::write(fd, &microseconds, sizeof microseconds) != ssize_t(sizeof microseconds)) {
      // Reported before the close, which could overwrite errno.
      reportOnce("cannot write to " + device_ + " (" + std::strerror(errno) + ")");
      ::close(fd);
      return false;
    }
    // Stored only after a complete write, so held() means the latency was accepted.
    fd_ = fd;
    latency_ = microseconds;
    return true;
  }

  void release() override {
    std::lock_guard lock(mutex_);
    closeLocked();
  }

  bool held() const override {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
  }

 private:
  // The caller holds mutex_; does nothing when no request is open.
  void closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void reportOnce(const std::string& why) {
    // Open and write failures share this flag, and it is never reset.
    if (reported_) return;
    reported_ = true;
    debugOut("CpuLatency: %s; the motion loop runs without a CPU latency request", why.c_str());
  }

  const std::string device_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  int32_t latency_ = 0;
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<CpuLatencyRequest> makeCpuLatencyRequest(const std::string& device) {
  return std::make_unique<DeviceLatencyRequest>(device);
}

bool RecordingCpuLatency::hold(int32_t microseconds) {
  std::lock_guard lock(mutex_);
  if (refuse_) return false;
  // Counts changes of state, not calls: hold, hold, release, hold gives 2 holds and 1 release.
  if (!held_) ++holds_;
  held_ = true;
  latency_ = microseconds;
  return true;
}

void RecordingCpuLatency::release() {
  std::lock_guard lock(mutex_);
  if (held_) ++releases_;
  // The last latency stays readable after the release.
  held_ = false;
}

bool RecordingCpuLatency::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void RecordingCpuLatency::setRefuse(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

int RecordingCpuLatency::holds() const {
  std::lock_guard lock(mutex_);
  return holds_;
}

int RecordingCpuLatency::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

int32_t RecordingCpuLatency::latency() const {
  std::lock_guard lock(mutex_);
  return latency_;
}

}  // namespace krv::platform
