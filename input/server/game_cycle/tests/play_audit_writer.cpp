// Stores one play's figures for the game "jet" as the input server does at a play's
// end, for the crash-point sweep, which kills it at every write.
#include "input/server/game_cycle/game_audits.h"

int main() {
  krv::input::PlayFigures f;
  f.selectSeconds = 20;
  f.gameSeconds = 100;
  f.firstCreditSeconds = 60;
  f.continues = 1;
  krv::input::storePlayFigures("Software\\Korvane\\Log\\jet", f);
  return 0;
}
