#include "platform/bus.h"

#include <systemd/sd-daemon.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <time.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/debug_out.h"

namespace krv::platform {

BusKind busKindFromEnvironment() {
  const char* v = std::getenv("KRV_BUS");
  // An unset and an empty variable both count as the default, without the debug line an unknown
  // value gets.
  if (!v || !*v || std::strcmp(v, "system") == 0) return BusKind::System;
  if (std::strcmp(v, "session") == 0) return BusKind::Session;
  debugOut("KRV_BUS=\"%s\" is neither \"system\" nor \"session\"; using the system bus", v);
  return BusKind::System;
}

std::unique_ptr<sdbus::IConnection> connectBus(std::string* error, const std::string& serviceName) {
  const BusKind kind = busKindFromEnvironment();
  // Opening waits for the bus's greeting (and the name): a signal in that wait fails the
  // opening with EINTR, and the half-open connection is gone with it, so a new one is
  // opened. Nothing of the caller's has been sent yet.
  for (int attempt = 1;; ++attempt) {
    try {
      if (kind == BusKind::Session) {
        return serviceName.empty() ? sdbus::createSessionBusConnection()
                                   : sdbus::createSessionBusConnection(serviceName);
      }
      return serviceName.empty() ? sdbus::createSystemBusConnection() : sdbus::createSystemBusConnection(serviceName);
    } catch (const sdbus::Error& e) {
      if (e.getName() == "System.Error.EINTR" && attempt < 100) continue;
      if (error) {
        *error = std::string(kind == BusKind::Session ? "session" : "system") + " bus: " +
                 (serviceName.empty() ? std::string() : "cannot own " + serviceName + ": ") + e.getMessage();
      }
      return nullptr;
    }
  }
}

void notifyServerReady(const std::string& status) {
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

void notifyServerStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace krv::platform

namespace krv::platform {

std::chrono::milliseconds callTimeoutFromEnvironment() {
  const char* v = std::getenv(kCallTimeoutEnv);
  if (!v || !*v) return kDefaultCallTimeout;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (*end != '\0' || ms < 1 || ms > 600000) {
    debugOut("%s=\"%s\" is not a number of milliseconds from 1 to 600000; calls wait %lld ms", kCallTimeoutEnv, v,
             static_cast<long long>(kDefaultCallTimeout.count()));
    return kDefaultCallTimeout;
  }
  return std::chrono::milliseconds(ms);
}

namespace {

// What the bus (or the server's bus library) answers a call to a unique name that no
// longer serves: the connection is gone, its object is gone (the server is ending), or
// the name no longer owns the service name the policy lets callers reach.
bool heldServerGone(const std::string& errorName) {
  static constexpr const char* kGone[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.AccessDenied",
  };
  for (const char* n : kGone)
    if (errorName == n) return true;
  return false;
}

}  // namespace

CallInterrupt::CallInterrupt() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) debugOut("cannot make a call interrupt: %s; calls then end only at their bound", std::strerror(errno));
}

CallInterrupt::~CallInterrupt() {
  if (fd_ >= 0) ::close(fd_);
}

void CallInterrupt::interrupt() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool CallInterrupt::interrupted() const {
  if (fd_ < 0) return false;
  struct pollfd p {fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

BusProxy::BusProxy(std::unique_ptr<sdbus::IConnection> connection, const std::string& destination,
                   const std::string& path)
    : connection_(std::move(connection)),
      path_(path),
      proxy_(sdbus::createProxy(*connection_, destination, path)),
      timeout_(callTimeoutFromEnvironment()) {}

BusProxy::~BusProxy() = default;

sdbus::MethodCall BusProxy::createMethodCall(const std::string& interfaceName, const std::string& methodName) {
  std::lock_guard lock(mutex_);
  return (heldProxy_ ? heldProxy_ : proxy_)->createMethodCall(interfaceName, methodName);
}

void BusProxy::setServerStartTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  startTimeout_ = timeout;
}

bool BusProxy::holdServer() {
  std::lock_guard lock(mutex_);
  if (lastSender_.empty()) return false;
  if (held_ == lastSender_) return true;
  heldProxy_ = sdbus::createProxy(*connection_, lastSender_, path_);
  held_ = lastSender_;
  return true;
}

void BusProxy::setInterrupt(const CallInterrupt* interrupt) {
  std::lock_guard lock(mutex_);
  interrupt_ = interrupt;
}

std::string BusProxy::heldServer() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void BusProxy::releaseServer() {
  heldProxy_.reset();
  held_.clear();
  firstCall_ = true;  // the next call may have to start the server that follows
}

void BusProxy::setCallTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  timeout_ = std::max(timeout, std::chrono::milliseconds(1));
}

std::chrono::milliseconds BusProxy::callTimeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

sdbus::MethodReply BusProxy::call(const sdbus::MethodCall& message) {
  std::lock_guard lock(mutex_);
  // The first call may wait for the bus to start the server.
  const std::chrono::milliseconds bound = firstCall_ ? std::max(timeout_, startTimeout_) : timeout_;
  firstCall_ = false;
  if (interrupt_ && interrupt_->interrupted()) throw sdbus::Error(kCallInterruptedError, "calls were ended; not sent");
  try {
    sdbus::MethodReply reply = wait(message, bound);
    lastSender_ = reply.getSender();
    return reply;
  } catch (const sdbus::Error& e) {
    if (held_.empty() || message.getDestination() != held_ || !heldServerGone(e.getName())) throw;
    const std::string gone = held_;
    releaseServer();
    throw sdbus::Error(kServerGoneError, "the server " + gone + " has left the bus (" + e.getMessage() + ")");
  }
}

// The request goes out once, asynchronously; this thread then runs the connection itself
// until the reply (or the error reply) has been dispatched or the bound has passed. A
// signal only interrupts poll(), which is simply entered again.
sdbus::MethodReply BusProxy::wait(const sdbus::MethodCall& message, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  bool done = false;
  std::optional<sdbus::MethodReply> reply;
  std::optional<sdbus::Error> error;
  // sd-bus's own timeout lies beyond ours, so the bound below is what ends a silent call.
  const auto busTimeout = std::chrono::duration_cast<std::chrono::microseconds>(bound + std::chrono::seconds(1));
  sdbus::PendingAsyncCall pending = proxy_->callMethod(
      message,
      [&](sdbus::MethodReply& r, const sdbus::Error* e) {
        if (e) {
          error = *e;
        } else {
          reply = r;
        }
        done = true;
      },
      static_cast<uint64_t>(busTimeout.count()));
  // The handler refers to this frame: whatever ends the wait, a late reply must find it gone.
  struct CancelOnExit {
    sdbus::PendingAsyncCall& call;
    ~CancelOnExit() {
      if (call.isPending()) call.cancel();
    }
  } cancelOnExit{pending};
  const auto deadline = Clock::now() + bound;
  const int interruptFd = interrupt_ ? interrupt_->fd_ : -1;
  while (!done) {
    if (connection_->processPendingRequest()) continue;
    if (interrupt_ && interrupt_->interrupted()) throw sdbus::Error(kCallInterruptedError, "the wait for the reply was ended");
    const auto now = Clock::now();
    if (now >= deadline) {
      throw sdbus::Error(kCallTimedOutError, "no reply within " + std::to_string(bound.count()) + " ms");
    }
    const sdbus::IConnection::PollData data = connection_->getEventLoopPollData();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (data.timeout_usec != UINT64_MAX) {
      struct timespec ts {};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const uint64_t nowUsec = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
      const uint64_t busLeft = data.timeout_usec > nowUsec ? (data.timeout_usec - nowUsec + 999) / 1000 : 0;
      left = std::min(left, std::chrono::milliseconds(busLeft));
    }
    struct pollfd fds[2] = {{data.fd, data.events, 0}, {interruptFd, POLLIN, 0}};
    if (::poll(fds, interruptFd >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      throw sdbus::Error("org.freedesktop.DBus.Error.Failed", std::string("waiting for a reply: ") + std::strerror(errno));
  }
  if (error) throw *error;
  return std::move(*reply);
}

}  // namespace krv::platform
