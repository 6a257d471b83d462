#include "cabinet/motion_attachment.h"

#include "motion/client/motion_client.h"
#include "platform/debug_out.h"

namespace krv::cabinet {

struct GameMotionAttachment::Connection {
  motion::MotionClient client;
};

GameMotionAttachment::GameMotionAttachment(const std::string& appName) : appName_(appName) {
  try {
    connection_ = std::make_unique<Connection>();
  } catch (const motion::CallError& e) {
    platform::debugOut("krvcabinet: motion not attached for \"%s\": %s", appName_.c_str(), e.what());
    return;  // no bus: nothing to follow either
  }
  if (attach()) return;
  nextCheck_ = std::chrono::steady_clock::now() + kRetryPeriod;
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
    return false;
  }
}

void GameMotionAttachment::follow() {
  if (!connection_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextCheck_) return;
  nextCheck_ = now + kFollowPeriod;
  std::string owner;
  try {
    owner = connection_->client.ServerOwner();
  } catch (const motion::CallError&) {
    return;  // the bus did not answer; asked again at the next check
  }
  if (attached_ && !owner.empty() && owner == owner_) return;
  if (attached_) platform::debugOut("krvcabinet: the motion server was started again; attaching \"%s\" again", appName_.c_str());
  if (!attach()) nextCheck_ = now + kRetryPeriod;
}

GameMotionAttachment::~GameMotionAttachment() {
  if (!attached_) return;
  try {
    connection_->client.Detach();
    platform::debugOut("krvcabinet: motion detached after \"%s\"", appName_.c_str());
  } catch (const motion::CallError& e) {
    platform::debugOut("krvcabinet: motion not detached after \"%s\": %s", appName_.c_str(), e.what());
  }
}

}  // namespace krv::cabinet
