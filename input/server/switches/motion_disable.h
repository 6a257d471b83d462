// The motion-disable flags: bit 0 emergency stop, bit 1 motion switch off, bit 4 the 5 s
// hold after the motion switch is turned back on. Each change signals
// KRV_MOTION_DISABLE (flags nonzero) or KRV_MOTION_ENABLE and is stored in MotionDisable.
// A cabinet without a motion platform (MotionDrv names the null motion driver) has none
// of this. The object lock guards it.
#pragma once

#include <cstdint>

#include "input/server/input_effects.h"
#include "platform/clock.h"

namespace krv::input {

inline constexpr int32_t kMotionEmergencyStop = 0x1;
inline constexpr int32_t kMotionSwitchOff = 0x2;
inline constexpr int32_t kMotionResumeHold = 0x10;
inline constexpr uint32_t kMotionResumeHoldMs = 5000;
// MotionDrv when absent, and the motion driver of a cabinet without a platform.
inline constexpr const char* kDefaultMotionDriver = "C:\\Korvane\\motionDrv.dll";
inline constexpr const char* kNullMotionDriver = "mdi_none";

class MotionDisable {
 public:
  MotionDisable(platform::Clock& clock, InputEffects& effects) : clock_(clock), effects_(effects) {}

  // At start: whether the cabinet has a motion platform (from MotionDrv; absent =
  // present). With one the flags start at 0, signalled and stored.
  void start();
  bool present() const { return present_; }

  int32_t flags() const { return flags_; }
  // MotionEnabled: the emergency stop is not pressed.
  bool motionEnabled() const { return !(flags_ & kMotionEmergencyStop); }

  // Sets the flags (nothing without a platform). Turning the motion switch back on adds
  // the resume hold; an unchanged value does nothing, except on the very first call.
  void set(int32_t flags);
  // Switch processing: the flags from the board's emergency stop (bit 16 of the button
  // word, 1 = normal) and motion switch (AUX1, bit 17).
  void fromSwitches(uint32_t buttons);
  // Poll step: the resume hold ends 5 s after it began.
  void resumeStep();

 private:
  platform::Clock& clock_;
  InputEffects& effects_;
  bool present_ = true;
  int32_t flags_ = 0;
  bool flagsSet_ = false;  // the very first change always proceeds
  uint32_t resumeHoldSince_ = 0;
};

}  // namespace krv::input
