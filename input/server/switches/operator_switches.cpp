/*
 * Compares each tick's button word with the remembered switch states to find new presses, and
 * counts ticks for the statistics shortcut.
 */
#include "input/server/switches/operator_switches.h"

#include "input/input_interface.h"

namespace krv::input {

SwitchActions OperatorSwitches::process(uint32_t b, bool developmentCabinet) {
  SwitchActions a;
  bool test = b & (1u << KRVOP_TEST);
  bool serv = b & (1u << KRVOP_SERV);
  bool up = b & (1u << KRVOP_VOLUP);
  bool down = b & (1u << KRVOP_VOLDOWN);
  a.operatorConsole = test && !testHeld_;
  testHeld_ = test;
  if (serv && !servHeld_) {
    // The volume buttons are looked at only in the tick SERVICE goes down; pressing them later
    // changes nothing.
    if (developmentCabinet && up && down)
      a.watchdogTest = true;
    else
      a.serviceCredit = true;
  }
  servHeld_ = serv;
  a.volumeDirection = (up && !down) ? 1 : ((down && !up) ? -1 : 0);
  return a;
}

bool OperatorSwitches::statisticsShortcut(uint32_t buttons, bool enabled, bool attract) {
  if (enabled && attract && (buttons & kStatisticsButtons) == kStatisticsButtons) {
    // The 101st tick in a row makes 10100 and is the first to return true; one tick without the
    // full combination starts over.
    statsHoldMs_ += 100;
    return statsHoldMs_ > kStatisticsHoldMs;
  }
  statsHoldMs_ = 0;
  return false;
}

}  // namespace krv::input
