/*
 * Keeps one word of reasons why motion is disabled. The switches and the poll step both go through
 * set(), which signals, remembers and stores a change.
 */
#include "input/server/switches/motion_disable.h"

#include "common/settings.h"
#include "common/system_names.h"
#include "input/input_interface.h"
#include "platform/paths.h"

namespace krv::input {

void MotionDisable::start() {
  // Stored as "C:\Korvane\mdi_none.dll", "/opt/korvane/lib/mdi_none.so" or "mdi_none".
  present_ = !platform::isSameLibrary(readText(kRootKey, "MotionDrv", kDefaultMotionDriver), kNullMotionDriver);
  if (present_) set(0);
}

void MotionDisable::set(int32_t flags) {
  if (!present_) return;
  if ((flags_ & kMotionSwitchOff) && !(flags & kMotionSwitchOff)) {
    resumeHoldSince_ = clock_.tickMs();
    // Turning the switch back on takes the flags from 0x2 to 0x10, still nonzero, so motion
    // remains disabled until resumeStep() clears the bit.
    flags |= kMotionResumeHold;
  }
  // Without flagsSet_ the set(0) from start() would match the initial 0 and be neither signalled
  // nor stored.
  if (flagsSet_ && flags == flags_) return;
  flagsSet_ = true;
  effects_.setEvent(flags != 0 ? KRV_MOTION_DISABLE : KRV_MOTION_ENABLE);
  flags_ = flags;
  writeDword(kRootKey, "MotionDisable", static_cast<uint32_t>(flags));
}

void MotionDisable::fromSwitches(uint32_t buttons) {
  // Clears the switch bits but keeps a running resume hold.
  int32_t flags = flags_ & ~0xF;
  if (!(buttons & (1u << KRVOP_EMO))) flags += kMotionEmergencyStop;
  if (buttons & (1u << KRVOP_AUX1)) flags |= kMotionSwitchOff;
  set(flags);
}

void MotionDisable::resumeStep() {
  if ((flags_ & kMotionResumeHold) && clock_.tickMs() - resumeHoldSince_ > kMotionResumeHoldMs)
    set(flags_ & ~kMotionResumeHold);
}

}  // namespace krv::input
