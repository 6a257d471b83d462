#include "cabinet/motion_attachment.h"

#include "motion/client/motion_client.h"
#include "platform/bus_call.h"
#include "platform/debug_out.h"

namespace krv::cabinet {

struct GameMotionAttachment::Connection {
  motion::MotionClient client;
};

GameMotionAttachment::GameMotionAttachment(const std::string& appName) : appName_(appName) {
  if (open() && attach()) return;
  nextCheck_ = std::chrono::steady_clock::now() + kRetryPeriod;
}

// A connection of its own to the bus; false (logged once) while the bus cannot be reached.
bool GameMotionAttachment::open() {
  try {
    connection_ = std::make_unique<Connection>();
    return true;
  } catch (const motion::CallError& e) {
    if (!failureLogged_)
      platform::debugOut("krvcabinet: motion not attached for \"%s\": %s", appName_.c_str(), e.what());
    failureLogged_ = true;
    return false;
  }
}

// The bus dropped the connection: whatever it attached went with that bus, and unique
// names on a new bus say nothing about the old one, so the next check attaches afresh.
void GameMotionAttachment::connectionLost(const std::string& why) {
  platform::debugOut("krvcabinet: the bus connection was lost (%s); opening a fresh one for the motion of \"%s\"",
                     why.c_str(), appName_.c_str());
  connection_.reset();
  attached_ = false;
  owner_.clear();
}

bool GameMotionAttachment::attach() {
  try {
    connection_->client.Attach(appName_, 0, 0);
    const int32_t result = connection_->client.GetLastError();
    owner_ = connection_->client.ServerOwner();
    attached_ = true;
    failureLogged_ = false;
    platform::debugOut("krvcabinet: motion attached for \"%s\" (result %d)", appName_.c_str(), result);
    return true;
  } catch (const motion::CallError& e) {
    attached_ = false;
    if (!failureLogged_)  // once until an attach succeeds again
      platform::debugOut("krvcabinet: motion not attached for \"%s\": %s", appName_.c_str(), e.what());
    failureLogged_ = true;
    if (platform::busConnectionLost(e.errorName())) connectionLost(e.what());
    return false;
  }
}

void GameMotionAttachment::follow() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextCheck_) return;
  nextCheck_ = now + kFollowPeriod;
  if (!connection_ && !open()) {
    nextCheck_ = now + kRetryPeriod;
    return;
  }
  std::string owner;
  try {
    owner = connection_->client.ServerOwner();
  } catch (const motion::CallError& e) {
    // A bus that did not answer is asked again at the next check; a lost connection is
    // replaced at once.
    if (!platform::busConnectionLost(e.errorName())) return;
    connectionLost(e.what());
    if (!open()) {
      nextCheck_ = now + kRetryPeriod;
      return;
    }
  }
  if (attached_ && !owner.empty() && owner == owner_) return;
  if (attached_) platform::debugOut("krvcabinet: the motion server was started again; attaching \"%s\" again", appName_.c_str());
  if (!attach()) nextCheck_ = now + kRetryPeriod;
}

GameMotionAttachment::~GameMotionAttachment() {
  if (!attached_ || !connection_) return;
  try {
    connection_->client.Detach();
    platform::debugOut("krvcabinet: motion detached after \"%s\"", appName_.c_str());
  } catch (const motion::CallError& e) {
    if (platform::busConnectionLost(e.errorName())) {
      // The server it attached went with the bus; a new bus's server was never attached.
      platform::debugOut("krvcabinet: the motion of \"%s\" ended with its bus connection (%s); nothing to detach",
                         appName_.c_str(), e.what());
      return;
    }
    platform::debugOut("krvcabinet: motion not detached after \"%s\": %s", appName_.c_str(), e.what());
  }
}

}  // namespace krv::cabinet
