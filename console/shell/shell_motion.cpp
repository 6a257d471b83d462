/*
 * Keeps one driver binding for the object's lifetime and takes it from start through poll to stop;
 * started_ makes poll and stop do nothing before start and lets the destructor repeat stop.
 */
#include "console/shell/shell_motion.h"

#include "motion/server/motion_driver_binding.h"
#include "platform/debug_out.h"

namespace krv::console {

shellMotion::shellMotion() : binding_(std::make_unique<motion::MotionDriverBinding>()) {
  binding_->setLogPrefix("opconsole: ");
}

shellMotion::~shellMotion() { stop(); }

int32_t shellMotion::start() {
  binding_->bind();
  // Set whatever initMotion answers, so poll can try again and stop still unbinds.
  started_ = true;
  int32_t rc = binding_->initMotion(kShellMotionPeriodMs);
  if (rc != 0 && !binding_->waitingForPlatform()) platform::debugOut("opconsole: initMotion answered %d", rc);
  return rc;
}

bool shellMotion::poll() {
  if (!started_ || !binding_->waitingForPlatform()) return false;
  const int32_t rc = binding_->initMotion(kShellMotionPeriodMs);
  // Asked again because the call above may have changed the answer; a platform still busy is not
  // logged on each try.
  if (binding_->waitingForPlatform()) return true;
  if (rc != 0)
    platform::debugOut("opconsole: initMotion answered %d", rc);
  else
    platform::debugOut("opconsole: the platform was released; motion driver open");
  return false;
}

bool shellMotion::waitingForPlatform() const { return started_ && binding_->waitingForPlatform(); }

void shellMotion::stop() {
  if (!started_) return;
  started_ = false;
  // Closed first, while the driver is still bound.
  binding_->closeMotion();
  binding_->unbind();
}

motion::MotionDriverBinding* shellMotion::binding() { return binding_.get(); }

}  // namespace krv::console
