// Coins and credits against the real settings store, with the announcements recorded.
#include "input/server/credits/coin_credits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "common/settings.h"
#include "common/testing/crash_sweep.h"
#include "common/testing/test_world.h"
#include "input/server/tests/fakes.h"

namespace krv::input {
namespace {

constexpr const char* kLog = "Software\\Korvane\\Log";
constexpr const char* kGameLog = "Software\\Korvane\\Log\\jet";

// Fills the credit count to the cap with one coin.
void fillToTheCap(CoinCredits& c) {
  // One pulse worth 420 coins reaches the cap in a single drop. The setting must be written before
  // loadSettings, which is where the object reads it.
  writeDword(kRootKey, "CoinsPerPulse1", kCreditCap);
  c.loadSettings(0);
  c.coinDrop(1, 1, false);
  ASSERT_EQ(c.credits(), kCreditCap);
}

// Cast straight to a signed number, 0xFFFFFFFF would be a price of -1, and a cabinet with no
// credits would count as having enough. Hence each case checks sufficient() with zero credits as
// well as the price.
TEST(CoinCredits, PricesBeyondTheCreditCapAreHeldAtTheCap) {
  struct Case {
    const char* what;
    uint32_t perPlay, perContinue;
    int32_t mode;
    int32_t price;
  } cases[] = {
      {"play price above the signed range", 0xFFFFFFFFu, 0, KRVCOIN_NORMAL, kCreditCap},
      {"play price 0x80000000", 0x80000000u, 0, KRVCOIN_NORMAL, kCreditCap},
      {"play price above the cap", 1000, 0, KRVCOIN_NORMAL, kCreditCap},
      {"continue price above the signed range", 4, 0xFFFFFFFFu, KRVCOIN_CONTINUE, kCreditCap},
      {"continue taking a huge play price", 0xFFFFFFFFu, 0, KRVCOIN_CONTINUE, kCreditCap},
      {"a price at the cap stays", 420, 0, KRVCOIN_NORMAL, 420},
      {"an ordinary price stays", 8, 0, KRVCOIN_NORMAL, 8},
  };
  for (const Case& k : cases) {
    testkit::TestWorld world;
    writeDword(kRootKey, "CoinsPerPlay", k.perPlay);
    writeDword(kRootKey, "CoinsPerContinue", k.perContinue);
    testing::FakeEffects effects;
    CoinCredits c(effects);
    // Reads both prices from the store, so they have to be written first. For a play price of
    // 0xFFFFFFFF and a continue price of 0, the play price is held at 420 and the continue then
    // takes that 420.
    c.setCoinMode(k.mode);
    EXPECT_EQ(c.price(), k.price) << k.what;
    EXPECT_FALSE(c.sufficient()) << "no credits: " << k.what;
  }
}

TEST(CoinCredits, AHugeStoredPriceNeverPaysCreditsBackOrWrapsTheAudit) {
  testkit::TestWorld world;
  writeDword(kRootKey, "CoinsPerPlay", 0xFFFFFFFFu);
  testing::FakeEffects effects;
  CoinCredits c(effects);
  c.setCoinMode(KRVCOIN_NORMAL);
  // Loads the settings again but leaves the price alone, so the 420 from setCoinMode still
  // applies.
  fillToTheCap(c);
  // The first play takes 420 of 420 credits; the next two find 0 and are refused. A negative price
  // would instead succeed each time and raise the credits.
  EXPECT_TRUE(c.deductPlay(kGameLog));
  EXPECT_FALSE(c.deductPlay(kGameLog));
  EXPECT_FALSE(c.deductPlay(kGameLog));
  EXPECT_EQ(c.credits(), 0);
  // Refused plays return before the audit, so only the one paid play shows up here.
  EXPECT_EQ(readDword(kGameLog, "Coins", 0), static_cast<uint32_t>(kCreditCap));
  EXPECT_EQ(readDword(kGameLog, "Games", 0), 1u);
}

// In the ordinary case 10 restored credits and one pulse of 4 coins give 14. In the others the
// start value and the pulse are each held at 420, and the sum is again held at 420.
TEST(CoinCredits, CoinsPerPulseAndResetCoinsAreHeldWithinTheCreditRange) {
  struct Case {
    const char* what;
    uint32_t perPulse, resetCoins;
    int32_t creditsAfterStart, creditsAfterOnePulse;
  } cases[] = {
      {"all bits set", 0xFFFFFFFFu, 0xFFFFFFFFu, kCreditCap, kCreditCap},
      {"0x80000000", 0x80000000u, 0x80000000u, kCreditCap, kCreditCap},
      {"ordinary", 4, 10, 10, 14},
  };
  for (const Case& k : cases) {
    testkit::TestWorld world;
    writeDword(kRootKey, "CoinsPerPulse1", k.perPulse);
    writeDword(kRootKey, "ResetCoins", k.resetCoins);
    testing::FakeEffects effects;
    CoinCredits c(effects);
    c.loadSettings(0);
    c.restoreResetCoins();
    EXPECT_EQ(c.credits(), k.creditsAfterStart) << k.what;
    EXPECT_TRUE(c.coinDrop(1, 1, false)) << k.what;
    EXPECT_EQ(c.credits(), k.creditsAfterOnePulse) << k.what;
    // The meter queue grows by the coins of the drop, not by the credits gained, so a full count
    // still queues 420. A negative value would mean the stored DWORD was taken as signed.
    EXPECT_GE(c.pendingMeterPulses(), 0) << k.what;
    EXPECT_LE(c.pendingMeterPulses(), kCreditCap) << k.what;
  }
}

// totalCoins starts 15 below its largest value and numCoin1 one below. No CoinsPerPulse1 is
// written, so each drop adds the fallback of 1 coin, and 20 drops pass both limits; wrapping would
// leave 4 and 18.
TEST(CoinCredits, AuditCountersStopAtTheirLargestValueInsteadOfWrapping) {
  testkit::TestWorld world;
  writeDword(kLog, "totalCoins", 0xFFFFFFF0u);
  writeDword(kLog, "numCoin1", 0xFFFFFFFEu);
  testing::FakeEffects effects;
  CoinCredits c(effects);
  c.loadSettings(0);
  for (int i = 0; i < 20; ++i) c.coinDrop(1, 1, false);
  EXPECT_EQ(readDword(kLog, "totalCoins", 0), 0xFFFFFFFFu);
  EXPECT_EQ(readDword(kLog, "numCoin1", 0), 0xFFFFFFFFu);
}

// The store refuses writes for a while (a full disk: no file may grow). The coins are
// credited all the same, so their audits are kept and go in with the next write that
// works, or by writePendingAudits, never lost and never counted twice.
TEST(CoinCredits, AuditsAFullDiskRefusedAreAddedOnceTheStoreTakesWritesAgain) {
  testkit::TestWorld world;
  writeDword(kLog, "numCoin1", 10);
  testing::FakeEffects effects;
  CoinCredits c(effects);
  c.loadSettings(0);
  c.setCoinMode(KRVCOIN_NORMAL);
  struct FullDisk {
    rlimit saved{};
    FullDisk() {
      std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit none = saved;
      none.rlim_cur = 1;
      setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved); }
  };
  {
    FullDisk full;
    EXPECT_TRUE(c.coinDrop(1, 2, false));
    EXPECT_TRUE(c.coinDrop(0, 1, false));
    EXPECT_FALSE(writePendingAudits());
  }
  EXPECT_EQ(c.credits(), 3) << "the coins are credited";
  EXPECT_EQ(readDword(kLog, "numCoin1", 0), 10u) << "the disk refused them";
  // The next coin brings the kept ones with it.
  c.coinDrop(2, 1, false);
  EXPECT_EQ(readDword(kLog, "numCoin1", 0), 12u);
  EXPECT_EQ(readDword(kLog, "numCoin2", 0), 1u);
  EXPECT_EQ(readDword(kLog, "totalCoins", 0), 3u);
  EXPECT_EQ(readDword(kLog, "serviceCoins", 0), 1u);
  EXPECT_TRUE(writePendingAudits());
  EXPECT_EQ(readDword(kLog, "numCoin1", 0), 12u) << "counted once";
  // Kept from a refused play, written by the retry alone.
  writeDword(kRootKey, "CoinsPerPlay", 1);
  c.setCoinMode(KRVCOIN_NORMAL);
  {
    FullDisk full;
    EXPECT_TRUE(c.deductPlay(kGameLog));
  }
  EXPECT_EQ(readDword(kGameLog, "Games", 0), 0u);
  EXPECT_TRUE(writePendingAudits());
  EXPECT_EQ(readDword(kGameLog, "Games", 0), 1u);
  EXPECT_EQ(readDword(kGameLog, "Coins", 0), 1u);
}

TEST(CoinCredits, CoinAndPlayAuditsAgreeWhereverTheWriterIsKilled) {
  testkit::TestWorld world;
  auto prepare = [] {
    testkit::removeSettingsStore();
    writeDword(kRootKey, "CoinsPerPlay", 2);
    writeDword(kLog, "numCoin1", 5);
    writeDword(kLog, "numCoin2", 1);
    writeDword(kLog, "totalCoins", 6);
    writeDword(kGameLog, "Coins", 8);
    writeDword(kGameLog, "Games", 4);
  };
  std::set<std::pair<uint32_t, uint32_t>> seen;  // (totalCoins, Games) left by a run
  auto check = [&](int k, bool finished) {
    const uint32_t n1 = readDword(kLog, "numCoin1", 0), n2 = readDword(kLog, "numCoin2", 0);
    const uint32_t total = readDword(kLog, "totalCoins", 0);
    const uint32_t coins = readDword(kGameLog, "Coins", 0), games = readDword(kGameLog, "Games", 0);
    EXPECT_EQ(n1 + n2, total) << "killed at write " << k << ": numCoin1 " << n1 << ", numCoin2 " << n2;
    EXPECT_EQ(coins, 2 * games) << "killed at write " << k << ": Coins " << coins << ", Games " << games;
    EXPECT_GE(total, 6u) << k;
    EXPECT_LE(total, 10u) << k;
    seen.insert({total, games});
    if (finished) {
      EXPECT_EQ(n1, 8u);
      EXPECT_EQ(n2, 2u);
      EXPECT_EQ(games, 6u);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  testkit::CrashSweep sweep = testkit::sweepCrashPoints(KRV_COIN_AUDIT_WRITER, {}, world.dir(), prepare, check);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(sweep.failure, "");
  EXPECT_TRUE(sweep.completed);
  std::printf("coin audit sweep: %d kill points in %.1f s\n", sweep.killPoints, seconds);
  // Kills landed between the steps, not only before the first or after the last.
  EXPECT_GE(seen.size(), 5u);
}

}  // namespace
}  // namespace krv::input
