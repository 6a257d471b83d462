// Who attaches the motion object for a game: the game's motion client library only
// calls Init, so the start-up procedure attaches the shared motion object with the
// selection's name while the game it started runs, and detaches it when the game ends.
// That gives every game its washout model and its motion driver.
//
// A cabinet without a reachable motion server (no bus, KrvMotion not installed) logs
// one line and starts the game all the same.
#pragma once

#include <memory>
#include <string>

namespace krv::cabinet {

class GameMotionAttachment {
 public:
  // Attaches the motion object with `appName` (the selection's game key).
  explicit GameMotionAttachment(const std::string& appName);
  // Detaches it again.
  ~GameMotionAttachment();
  GameMotionAttachment(const GameMotionAttachment&) = delete;
  GameMotionAttachment& operator=(const GameMotionAttachment&) = delete;

  bool attached() const { return attached_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::string appName_;
  bool attached_ = false;
};

}  // namespace krv::cabinet
