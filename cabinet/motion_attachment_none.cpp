// Built without the motion server's client (KRV_COMPONENTS without motion): nothing to attach.
#include "cabinet/motion_attachment.h"

#include "platform/debug_out.h"

namespace krv::cabinet {

struct GameMotionAttachment::Connection {};

GameMotionAttachment::GameMotionAttachment(const std::string& appName) : appName_(appName) {
  platform::debugOut("krvcabinet: built without the motion client; motion not attached for \"%s\"", appName_.c_str());
}

GameMotionAttachment::~GameMotionAttachment() = default;

void GameMotionAttachment::follow() {}

}  // namespace krv::cabinet
