// The message bus the servers and their clients meet on (D-Bus through sdbus-c++).
// KRV_BUS chooses the bus: "system" (a cabinet, the default) or "session"
// (development, demo, tests; the address comes from DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace krv::platform {

enum class BusKind { System, Session };

BusKind busKindFromEnvironment();

// A connection to the chosen bus; nullptr with a readable reason in `error` when the bus
// cannot be reached. With a service name, also requests that name (a server).
std::unique_ptr<sdbus::IConnection> connectBus(std::string* error, const std::string& serviceName = {});

// Tells the service manager that a server is ready (its name owned, its object served):
// sd_notify's READY=1 with a status text. Does nothing when not run as a systemd unit.
void notifyServerReady(const std::string& status);
// Tells the service manager that a server is stopping (sd_notify's STOPPING=1).
void notifyServerStopping();

// The error name a call carries when its reply did not come within the call's bound.
inline constexpr const char* kCallTimedOutError = "com.korvane.Error.CallTimedOut";
// The error name a call carries when the server the proxy holds (BusProxy::holdServer)
// has left the bus: the bus refused the request, which reached no server.
inline constexpr const char* kServerGoneError = "com.korvane.Error.ServerGone";

// How long a client call waits for its reply unless set otherwise: the environment
// KRV_CALL_TIMEOUT_MS (1 ms to 600000 ms), else 2000 ms. The first call a proxy makes
// may have to start the server by activation and waits up to kServerStartTimeout.
inline constexpr std::chrono::milliseconds kDefaultCallTimeout{2000};
inline constexpr std::chrono::milliseconds kServerStartTimeout{10000};
inline constexpr const char* kCallTimeoutEnv = "KRV_CALL_TIMEOUT_MS";
std::chrono::milliseconds callTimeoutFromEnvironment();

// The error name a call carries when its wait was ended by a CallInterrupt.
inline constexpr const char* kCallInterruptedError = "com.korvane.Error.CallInterrupted";

// Ends, from any thread, the waits of the calls of every proxy it is given to: a call
// waiting for its reply, or made after interrupt(), fails at once with
// kCallInterruptedError (a request already sent was sent once; the server may still
// carry it out). For a process that is ending and has a thread in a call.
class CallInterrupt {
 public:
  CallInterrupt();
  ~CallInterrupt();
  CallInterrupt(const CallInterrupt&) = delete;
  CallInterrupt& operator=(const CallInterrupt&) = delete;

  void interrupt();
  bool interrupted() const;

 private:
  friend class BusProxy;
  int fd_ = -1;  // an eventfd, readable once interrupted
};

// A client's proxy of one server object, on a connection of its own (no event loop
// thread). A call is one request and one reply: a signal that interrupts the wait (EINTR)
// only resumes it, the request is never sent again, and a reply that has not come within
// the bound is given up (kCallTimedOutError). Calls from several threads are serialised.
class BusProxy {
 public:
  BusProxy(std::unique_ptr<sdbus::IConnection> connection, const std::string& destination, const std::string& path);
  ~BusProxy();
  BusProxy(const BusProxy&) = delete;
  BusProxy& operator=(const BusProxy&) = delete;

  sdbus::MethodCall createMethodCall(const std::string& interfaceName, const std::string& methodName);
  // Sends the call and waits for its reply. Throws sdbus::Error: the server's error
  // reply, the bus's own error, or kCallTimedOutError.
  sdbus::MethodReply call(const sdbus::MethodCall& message);

  void setCallTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds callTimeout() const;
  // How long a call that may have to start the server waits at least (the proxy's first
  // call, and the first after its held server has gone): kServerStartTimeout unless set.
  // A watcher that never starts a server sets 0, so every call has the call bound.
  void setServerStartTimeout(std::chrono::milliseconds timeout);

  // From now on the calls go to the server that sent the last reply, by its unique bus
  // name, instead of the service name: a server started in its place never gets a call
  // meant for it. Once the held server has left the bus (or no longer serves the object)
  // the next call fails with kServerGoneError, having reached no server and started
  // none, and the calls after it go to the service name again. False (nothing held)
  // before the first reply.
  bool holdServer();
  // The held server's unique name; "" while the calls go to the service name.
  std::string heldServer() const;

  // Its interrupt() ends this proxy's calls; it must outlive the proxy.
  void setInterrupt(const CallInterrupt* interrupt);

 private:
  sdbus::MethodReply wait(const sdbus::MethodCall& message, std::chrono::milliseconds bound);
  void releaseServer();

  mutable std::mutex mutex_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::string path_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::string lastSender_;  // the unique name that sent the last reply
  std::string held_;
  std::unique_ptr<sdbus::IProxy> heldProxy_;  // the object at the held name
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds startTimeout_ = kServerStartTimeout;
  bool firstCall_ = true;
  const CallInterrupt* interrupt_ = nullptr;
};

}  // namespace krv::platform
