// The life of a server process on the bus, the same for KrvInput and KrvMotion: what
// ends it (KrvKill's request, KRV_SHUTDOWN, SIGTERM/SIGINT) set up first, its bus name
// owned, its object served, the connection's loop run until a stop is asked for, the
// service manager told (ready, stopping), and the name kept until the server has stopped
// serving. Each server's main says only what its server is: its name, its log, what it
// serves (a BusService) and its shutdown line.
#pragma once

#include <strings.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/bus.h"

namespace krv::platform {

// What a server serves on its connection, made once the name is owned.
class BusService {
 public:
  virtual ~BusService() = default;  // after the name is released and the server's last pause
  // After the loop ended, with the name still owned: stop answering calls, and end what
  // must end before a second server may start.
  virtual void stopServing() = 0;
  // After the name is released.
  virtual void nameReleased() {}
};

struct BusServer {
  const char* busName;
  void (*log)(const char* format, ...);  // the server's debug lines
  const char* shutdownLine;              // said when the loop has ended
  std::function<std::unique_ptr<BusService>(sdbus::IConnection&)> serve;
};

// "-RegServer" or "/UnregServer" (any case) as the only argument: nothing to register,
// the bus activation files are installed with the program.
inline bool registrationRequest(int argc, char** argv) {
  if (argc != 2) return false;
  const char* a = argv[1];
  return (a[0] == '-' || a[0] == '/') && (strcasecmp(a + 1, "RegServer") == 0 || strcasecmp(a + 1, "UnregServer") == 0);
}

// Runs the server to its end; the process's exit status. `Stop` is what ends it
// (krv::ServerStop): made first, it clears a request that stands from before once the
// name is owned, and its waitForStop(done) runs on the watcher thread.
template <class Stop>
int runBusServer(const BusServer& server) {
  Stop stop;
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::unique_ptr<sdbus::IConnection> connection = connectBus(&error, server.busName);
  if (!connection) {
    server.log("cannot serve %s on the bus: %s\n", server.busName, error.c_str());
    return 1;
  }
  // The name is this server's now: a request still standing was for the one before.
  if (stop.clearStandingRequest()) server.log("a stop request from before this server's start is cleared\n");

  std::unique_ptr<BusService> service = server.serve(*connection);
  server.log("serving %s\n", server.busName);
  notifyServerReady(std::string("serving ") + server.busName);

  // The watcher: KrvKill's request (KRV_SHUTDOWN) or a signal.
  std::atomic<bool> loopEnded{false};
  std::thread watcher([&] {
    stop.waitForStop(loopEnded);
    connection->leaveEventLoop();
  });
  try {
    connection->enterEventLoop();
  } catch (const sdbus::Error& e) {
    server.log("the bus connection was lost: %s\n", e.what());
  }
  loopEnded = true;
  watcher.join();
  notifyServerStopping();

  server.log("%s\n", server.shutdownLine);
  service->stopServing();
  try {
    connection->releaseName(server.busName);
  } catch (const sdbus::Error&) {
  }
  service->nameReleased();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return 0;
}

}  // namespace krv::platform
