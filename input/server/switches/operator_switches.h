// The operator switches read as actions: TEST and SERVICE act once per press (a switch
// held while the settings load acts only after it is released and pressed again), the
// volume buttons give a direction, and buttons 0 to 4 held in attract for more than 10 s
// make the statistics shortcut. Only reads the button word; the input object carries out
// the actions. The object lock guards it.
#pragma once

#include <cstdint>

namespace krv::input {

inline constexpr uint32_t kStatisticsButtons = 0x1F;  // player buttons 0..4
inline constexpr int32_t kStatisticsHoldMs = 10000;

struct SwitchActions {
  bool operatorConsole = false;  // TEST pressed
  bool serviceCredit = false;    // SERVICE pressed
  bool watchdogTest = false;     // SERVICE pressed with both volume buttons on a development cabinet
  int32_t volumeDirection = 0;   // +1 VOLUME UP alone, -1 VOLUME DOWN alone, else 0
};

class OperatorSwitches {
 public:
  // At every settings load: TEST and SERVICE count as held.
  void holdEdges() {
    testHeld_ = true;
    servHeld_ = true;
  }
  // Switch processing in normal mode, for the button word of this tick.
  SwitchActions process(uint32_t buttons, bool developmentCabinet);
  // Statistics shortcut of a poll tick (100 ms): true when the statistics are due.
  // `enabled` is _KrvStats nonzero, `attract` the game state ATTRACT.
  bool statisticsShortcut(uint32_t buttons, bool enabled, bool attract);

 private:
  bool testHeld_ = true, servHeld_ = true;
  int32_t statsHoldMs_ = 0;
};

}  // namespace krv::input
