/*
 * Simulates a player through two timers that run on the poll tick: one spaces the planned coins,
 * the other presses and releases the trigger bit. State changes plan the coins and restart the
 * press cycle, step advances both, and filterJoyInfo merges the bit into the real input.
 */
#include "input/server/game_cycle/soak_test.h"

#include "input/server/game_cycle/game_state_machine.h"

namespace krv::input {

void SoakTest::setOn(bool on) {
  on_ = on;
  if (!on) {
    plannedCoins_ = 0;
    autoPress_ = false;
    bits_ = 0;
  }
}

void SoakTest::planCoins(int32_t credits, int32_t price) {
  if (credits < price) plannedCoins_ = price - credits;
}

void SoakTest::restartCycle(bool press, uint32_t now) {
  autoPress_ = press;
  cycleStart_ = now;
  bits_ = 0;
}

void SoakTest::enteredAttract(int32_t credits, int32_t price, uint32_t now) {
  if (!on_) return;
  planCoins(credits, price);
  restartCycle(false, now);
}

void SoakTest::enteredSelect(uint32_t now) {
  if (!on_) return;
  restartCycle(true, now);
}

void SoakTest::enteredContinue(int32_t credits, int32_t price, uint32_t now) {
  if (!on_) return;
  ++continues_;
  if (continues_ % 2 == 0) planCoins(credits, price);
  restartCycle(false, now);
}

bool SoakTest::step(int32_t gameState, int32_t credits, int32_t price, uint32_t now) {
  if (!on_) return false;
  bool coin = false;
  // The first coin needs no gap; unsigned subtraction keeps the gap right when the tick counter
  // wraps.
  if (plannedCoins_ > 0 && (!coinGiven_ || now - lastCoin_ > kSoakCoinGapMs)) {
    coin = true;
    coinGiven_ = true;
    lastCoin_ = now;
    --plannedCoins_;
  }
  if (gameState == STATE_CONTINUE && credits >= price) autoPress_ = true;
  if (autoPress_) {
    if (now - cycleStart_ > kSoakPressCycleMs) {
      bits_ |= 1u;
      // The press starts a new cycle, so both the 800 ms hold and the next 3000 ms count from
      // here.
      cycleStart_ = now;
    } else if (now - cycleStart_ > kSoakPressHoldMs) {
      bits_ &= ~1u;
    }
  } else if (gameState == STATE_ATTRACT && now - cycleStart_ > kSoakAttractWaitMs) {
    // cycleStart_ stays as it was, so the next step already finds the cycle over and presses.
    autoPress_ = true;
  }
  return coin;
}

void SoakTest::filterJoyInfo(int32_t gameState, uint32_t controlType, int32_t zPressed, int32_t zReleased,
                             uint32_t& buttons, int32_t& z) {
  if (!on_) return;
  if (gameState == STATE_SELECT || gameState == STATE_GAME) {
    if (!autoPress_) return;
    if (buttons & 1u) {  // a player took over
      autoPress_ = false;
      bits_ = 0;
      return;
    }
  }
  if (!autoPress_) return;
  buttons |= bits_;
  if (controlType == 1) z = (bits_ & 1u) ? zPressed : zReleased;
}

}  // namespace krv::input
