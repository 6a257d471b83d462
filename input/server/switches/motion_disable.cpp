#include "input/server/switches/motion_disable.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/settings.h"
#include "common/system_names.h"
#include "input/input_interface.h"

namespace krv::input {
namespace {

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

void MotionDisable::start() {
  present_ = !endsWithNoCase(readText(kRootKey, "MotionDrv", "C:\\Korvane\\motionDrv.dll"), "mdi_none.dll");
  if (present_) set(0);
}

void MotionDisable::set(int32_t flags) {
  if (!present_) return;
  if ((flags_ & kMotionSwitchOff) && !(flags & kMotionSwitchOff)) {
    resumeHoldSince_ = clock_.tickMs();
    flags |= kMotionResumeHold;
  }
  if (flagsSet_ && flags == flags_) return;
  flagsSet_ = true;
  effects_.setEvent(flags != 0 ? KRV_MOTION_DISABLE : KRV_MOTION_ENABLE);
  flags_ = flags;
  writeDword(kRootKey, "MotionDisable", static_cast<uint32_t>(flags));
}

void MotionDisable::fromSwitches(uint32_t buttons) {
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
