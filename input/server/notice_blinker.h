// The on-screen notice a game shows while motion is stopped during play: steady for 5 s,
// then 1 s on and 0.5 s off until its limit. Shown and hidden through KRV_MESSAGE
// (wParam = notice number, lParam 1 = show, 0 = hide).
#pragma once

#include <cstdint>

#include "input/server/input_effects.h"

namespace krv::input {

inline constexpr int32_t kNoticeEmergencyStop = 1;  // emergency stop active during a game
inline constexpr int32_t kNoticeMotionSwitchOff = 2;

class NoticeBlinker {
 public:
  explicit NoticeBlinker(InputEffects& effects) : effects_(effects) {}
  // Called every poll tick with the wanted notice (0 = none) and its limit (0 = none).
  void feed(int32_t notice, uint32_t limitMs, uint32_t nowMs);
  int32_t shown() const { return shown_; }

 private:
  void show(int32_t n);
  void hide();

  InputEffects& effects_;
  int32_t shown_ = 0;
  int32_t blinking_ = 0;
  int64_t countdownMs_ = 0;
  uint32_t totalMs_ = 0;
  uint32_t lastTick_ = 0;
  bool haveLastTick_ = false;
};

}  // namespace krv::input
