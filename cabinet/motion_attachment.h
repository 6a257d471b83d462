// Who attaches the motion object for a game: the game's motion client library only
// calls Init, so the start-up procedure attaches the shared motion object with the
// selection's name while the game it started runs, and detaches it when the game ends.
// That gives every game its washout model and its motion driver.
//
// While the game runs the attachment follows the motion server: a server started again
// (it crashed, KrvKill ended it) holds no attachment, so it is attached again at once;
// the platform never silently stays still for the rest of the game.
//
// The attachment also follows the bus: a connection the bus daemon dropped (it ended and
// was started again) is given up, a fresh one is opened and the new bus's server is
// attached. A bus that cannot be reached is tried again every kRetryPeriod.
//
// A cabinet without a reachable motion server (no bus, KrvMotion not installed) logs
// one line and starts the game all the same.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace krv::cabinet {

class GameMotionAttachment {
 public:
  // How often follow() asks the bus whether the server is still the one attached, and
  // how long it waits after a failed attach before it tries again.
  static constexpr std::chrono::milliseconds kFollowPeriod{250};
  static constexpr std::chrono::milliseconds kRetryPeriod{1000};

  // Attaches the motion object with `appName` (the selection's game key).
  explicit GameMotionAttachment(const std::string& appName);
  // Detaches it again.
  ~GameMotionAttachment();
  GameMotionAttachment(const GameMotionAttachment&) = delete;
  GameMotionAttachment& operator=(const GameMotionAttachment&) = delete;

  // Called often while the game runs (cheap between checks): attaches a motion server
  // that was started again since the last attach, or one that could not be reached, on
  // a fresh connection when the bus connection was lost.
  void follow();

  bool attached() const { return attached_; }

 private:
  bool open();
  bool attach();
  void connectionLost(const std::string& why);

  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::string appName_;
  std::string owner_;  // the server's bus name when it was attached
  bool attached_ = false;
  bool failureLogged_ = false;
  std::chrono::steady_clock::time_point nextCheck_{};
};

}  // namespace krv::cabinet
