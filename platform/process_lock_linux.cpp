#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/events.h"

namespace krv::platform {

namespace {

constexpr uint32_t kRetryMs = 5;

class FlockLock final : public ProcessLock {
 public:
  FlockLock(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FlockLock() override {
    flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  const std::string& name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

// 1: taken, 0: held elsewhere, -1: failed (error set).
int tryOnce(const std::string& name, std::unique_ptr<ProcessLock>& out, std::string* error) {
  // The object stays: removing it could let two processes lock two different objects.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    if (error) *error = "cannot open " + name + ": " + std::strerror(errno);
    return -1;
  }
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    out = std::make_unique<FlockLock>(fd, name);
    return 1;
  }
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return 0;
  if (error) *error = "cannot lock " + name + ": " + std::strerror(err);
  return -1;
}

}  // namespace

std::unique_ptr<ProcessLock> ProcessLock::tryTake(const std::string& what, std::string* error) {
  return take(what, 0, error);
}

std::unique_ptr<ProcessLock> ProcessLock::take(const std::string& what, uint32_t timeoutMs, std::string* error) {
  const std::string name = eventTableName() + "." + what;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_ptr<ProcessLock> lock;
  for (;;) {
    const int rc = tryOnce(name, lock, error);
    if (rc != 0) return lock;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = name + " is held by another process";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

}  // namespace krv::platform
