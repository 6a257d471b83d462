// The game state machine: follows what the attached game reports (StartPlay, DeductPlay,
// CoinMode, EndPlay, VolumeMode) and what the operator does. Every change prints the new
// state's name and drives the VCR, the play audits and the soak-test mode. The object
// lock guards it.
#pragma once

#include <cstdint>

namespace krv::input {

enum GameState : int32_t {
  STATE_UNDEFINED = 0,
  STATE_ATTRACT = 1,
  STATE_SELECT = 2,
  STATE_GAME = 3,
  STATE_CONTINUE = 4,
};

// Printed on every change, indexed by the state.
inline constexpr const char* kGameStateNames[] = {
    "STATE_UNDEFINED", "STATE_ATTRACT", "STATE_SELECT", "STATE_GAME", "STATE_CONTINUE",
};

class VcrControl;
class AuditSampler;
class SoakTest;

class GameStateMachine {
 public:
  GameStateMachine(VcrControl& vcr, AuditSampler& audits, SoakTest& soak);

  int32_t state() const { return state_; }
  // Sets the state (nothing when it is the current one). credits and price feed the
  // soak test's coin plan; now is the tick in ms.
  void set(int32_t state, int32_t credits, int32_t price, uint32_t now);

 private:
  VcrControl& vcr_;
  AuditSampler& audits_;
  SoakTest& soak_;
  int32_t state_ = STATE_UNDEFINED;
};

}  // namespace krv::input
