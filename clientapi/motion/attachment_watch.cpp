/*
 * Keeps a yes until forget() and a no for the recheck interval, printing one line at the first no
 * and another if a yes follows it.
 */
#include "clientapi/motion/attachment_watch.h"

#include "platform/debug_out.h"

namespace krv::clientapi {

bool AttachmentWatch::attached(const Lookup& lookup, Clock::time_point now) {
  if (known_ && attached_) return true;
  if (known_ && now - checked_ < recheck_) return false;
  // If the lookup throws, no field has changed yet, so the next call asks again.
  attached_ = lookup();
  known_ = true;
  checked_ = now;
  if (!attached_ && !warned_) {
    platform::debugOut(
        "KrvMotionApi: the motion object is not attached for this game, so the platform moves for none of its "
        "calls (the cabinet's start-up procedure attaches it when it starts the game; by hand: krvctl motion "
        "attach KEY)");
    warned_ = true;
  }
  if (attached_ && warned_) platform::debugOut("KrvMotionApi: the motion object is attached now");
  return attached_;
}

}  // namespace krv::clientapi
