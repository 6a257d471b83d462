// Stand-in for builds without the motion driver binding: initMotion answers -1001.
#include "console/shell/shell_motion.h"

#include "platform/debug_out.h"

namespace krv::motion {
class MotionDriverBinding {};
}  // namespace krv::motion

namespace krv::console {

shellMotion::shellMotion() = default;
shellMotion::~shellMotion() = default;

int32_t shellMotion::start() {
  started_ = true;
  platform::debugOut("opconsole: this build has no motion driver binding; initMotion answers -1001");
  return -1001;
}

void shellMotion::stop() { started_ = false; }

motion::MotionDriverBinding* shellMotion::binding() { return nullptr; }

}  // namespace krv::console
