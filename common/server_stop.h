// What ends a server process (KrvInput, KrvMotion): KrvKill's request, the manual-reset
// event KRV_SHUTDOWN, or SIGTERM/SIGINT.
//
// A request that already stands when a server starts was made for the servers that ran
// before it: this one was started after it (with the current settings and drivers), so it
// clears the request instead of ending at once. Obeyed, a game that keeps calling while
// KrvKill waits for the old servers would start a new server with every call, each
// holding the event open and ending straight away, for as long as the game calls.
#pragma once

#include <atomic>
#include <memory>

#include "platform/events.h"

namespace krv {

class ServerStop {
 public:
  // Installs the SIGTERM/SIGINT handlers and opens KRV_SHUTDOWN.
  ServerStop();
  ~ServerStop();
  ServerStop(const ServerStop&) = delete;
  ServerStop& operator=(const ServerStop&) = delete;

  // Called once the server owns its bus name: clears a request that stands from before
  // (true when there was one).
  bool clearStandingRequest();
  // False when the event could not be opened (only the signals then end the server).
  bool hasEvent() const { return event_ != nullptr; }

  // Returns once a stop is asked for (true) or `done` became true (false); looks at
  // `done` and the signals every 100 ms.
  bool waitForStop(const std::atomic<bool>& done);

 private:
  std::unique_ptr<platform::NamedEvent> event_;
};

}  // namespace krv
