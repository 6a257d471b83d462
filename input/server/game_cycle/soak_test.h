// The soak-test mode (setting _KrvMonkey): the cabinet plays by itself, inserting coins
// and pressing the trigger, so a game can be left running for days. Fed by the game
// state changes, the poll tick and GetJoyInfo; the object lock guards it.
#pragma once

#include <cstdint>

namespace krv::input {

inline constexpr uint32_t kSoakCoinGapMs = 1100;
inline constexpr uint32_t kSoakPressCycleMs = 3000;
inline constexpr uint32_t kSoakPressHoldMs = 800;
inline constexpr uint32_t kSoakAttractWaitMs = 45000;
inline constexpr int kSoakCoinMechanism = 2;

class SoakTest {
 public:
  void setOn(bool on);  // at settings load (_KrvMonkey nonzero); raw mode turns it off
  bool on() const { return on_; }

  // Game state changes (only when on).
  void enteredAttract(int32_t credits, int32_t price, uint32_t now);
  void enteredSelect(uint32_t now);  // also GAME entered from UNDEFINED or ATTRACT
  void enteredContinue(int32_t credits, int32_t price, uint32_t now);

  // The poll tick's step; true when an automatic coin (mechanism 2, 1 pulse) is due now.
  bool step(int32_t gameState, int32_t credits, int32_t price, uint32_t now);

  // Inside GetJoyInfo after the real values are read. zPressed/zReleased: the throttle
  // to report with the trigger pressed or released (used when ControlType is 1).
  void filterJoyInfo(int32_t gameState, uint32_t controlType, int32_t zPressed, int32_t zReleased,
                     uint32_t& buttons, int32_t& z);

  int plannedCoins() const { return plannedCoins_; }
  bool autoPress() const { return autoPress_; }
  uint32_t automaticButtons() const { return bits_; }

 private:
  void planCoins(int32_t credits, int32_t price);
  void restartCycle(bool press, uint32_t now);

  bool on_ = false;
  int plannedCoins_ = 0;
  int continues_ = 0;
  bool autoPress_ = false;
  uint32_t bits_ = 0;
  uint32_t cycleStart_ = 0;
  uint32_t lastCoin_ = 0;
  bool coinGiven_ = false;
};

}  // namespace krv::input
