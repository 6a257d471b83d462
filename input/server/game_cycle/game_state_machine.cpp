/*
 * Maps a change of game state to calls on the VCR, the audits and the soak test, chosen by the new
 * state and in some cases by the one being left as well. The new state is stored last, after those
 * calls.
 */
#include "input/server/game_cycle/game_state_machine.h"

#include "input/server/game_cycle/game_audits.h"
#include "input/server/input_log.h"
#include "input/server/game_cycle/soak_test.h"
#include "input/server/vcr/vcr_control.h"

namespace krv::input {

GameStateMachine::GameStateMachine(VcrControl& vcr, AuditSampler& audits, SoakTest& soak)
    : vcr_(vcr), audits_(audits), soak_(soak) {}

void GameStateMachine::set(int32_t state, int32_t credits, int32_t price, uint32_t now) {
  if (state == state_) return;
  const int32_t from = state_;
  const bool leavingPlay = from == STATE_GAME || from == STATE_CONTINUE;
  // The range check guards the name table: 7 prints nothing but is still stored.
  if (state >= STATE_UNDEFINED && state <= STATE_CONTINUE) inputLog("%s\n", kGameStateNames[state]);
  switch (state) {
    case STATE_UNDEFINED:
      if (leavingPlay) {
        vcr_.playOverNow();
        audits_.stop();
      }
      break;
    case STATE_ATTRACT:
      if (leavingPlay) vcr_.playOverLater();
      soak_.enteredAttract(credits, price, now);
      break;
    case STATE_SELECT:
      vcr_.playStarts();
      soak_.enteredSelect(now);
      break;
    case STATE_GAME:
      // From SELECT the recording and the press cycle are already started, and from CONTINUE the
      // same play goes on.
      if (from == STATE_UNDEFINED || from == STATE_ATTRACT) {
        vcr_.playStarts();
        soak_.enteredSelect(now);
      }
      break;
    case STATE_CONTINUE:
      soak_.enteredContinue(credits, price, now);
      break;
    default:
      break;  // stored without side effects
  }
  state_ = state;
}

}  // namespace krv::input
