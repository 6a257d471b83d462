// Writes coin audits as the input server does, for the crash-point sweep: coins on
// mechanisms 1 and 2, then two paid plays of the game "jet". The sweep kills it at
// every write and checks that the counters still agree.
#include "common/settings.h"
#include "input/server/credits/coin_credits.h"
#include "input/server/tests/fakes.h"

int main() {
  krv::input::testing::FakeEffects effects;
  krv::input::CoinCredits credits(effects);
  credits.loadSettings(0);
  credits.setCoinMode(krv::input::KRVCOIN_NORMAL);
  credits.coinDrop(1, 1, false);
  credits.coinDrop(2, 1, false);
  credits.coinDrop(1, 2, false);
  if (!credits.deductPlay("Software\\Korvane\\Log\\jet")) return 2;
  if (!credits.deductPlay("Software\\Korvane\\Log\\jet")) return 2;
  return 0;
}
