/*
 * Broadcasts show and hide messages for one notice at a time, driven by the tick times passed to
 * feed(). blinking_ is the notice wanted, shown_ the one visible at the moment, so they differ
 * during the off phase.
 */
#include "input/server/notice_blinker.h"

#include "common/system_names.h"

namespace krv::input {

void NoticeBlinker::show(int32_t n) {
  shown_ = n;
  effects_.broadcast(KRV_MESSAGE, static_cast<uint32_t>(n), 1);
}

void NoticeBlinker::hide() {
  if (shown_ == 0) return;
  effects_.broadcast(KRV_MESSAGE, static_cast<uint32_t>(shown_), 0);
  shown_ = 0;
}

void NoticeBlinker::feed(int32_t notice, uint32_t limitMs, uint32_t nowMs) {
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  uint32_t elapsed = haveLastTick_ ? nowMs - lastTick_ : 0;
  lastTick_ = nowMs;
  haveLastTick_ = true;
  if (notice == 0) {
    blinking_ = 0;
    hide();
    return;
  }
  if (notice == blinking_) {
    if (limitMs > 0 && totalMs_ >= limitMs) {
      // The limit is reached: the notice goes away and stays away while it is wanted.
      hide();
      return;
    }
    totalMs_ += elapsed;
    countdownMs_ -= elapsed;
    if (countdownMs_ < 0) {
      if (shown_ != 0) {
        hide();
        countdownMs_ = 500;
      } else {
        show(notice);
        countdownMs_ = 1000;
      }
    }
    return;
  }
  hide();
  show(notice);
  // A direct change from one notice to another keeps the running countdown and total.
  if (blinking_ == 0) {
    countdownMs_ = 5000;
    totalMs_ = 0;
  }
  blinking_ = notice;
}

}  // namespace krv::input
