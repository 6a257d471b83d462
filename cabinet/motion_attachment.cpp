/*
 * Ties a motion attachment to an object's lifetime: the constructor attaches under the given name
 * and the destructor detaches. A CallError on either side is logged and goes no further. The
 * destructor touches the connection only if attached_ was set.
 */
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
    connection_->client.Attach(appName_, 0, 0);
    // The result is only logged: a non-zero value still counts as attached, while a CallError does
    // not.
    const int32_t result = connection_->client.GetLastError();
    attached_ = true;
    platform::debugOut("krvcabinet: motion attached for \"%s\" (result %d)", appName_.c_str(), result);
  } catch (const motion::CallError& e) {
    platform::debugOut("krvcabinet: motion not attached for \"%s\": %s", appName_.c_str(), e.what());
    connection_.reset();
  }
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
