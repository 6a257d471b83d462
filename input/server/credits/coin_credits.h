// Coins become credits: the credit count (capped at 420), the price of a play or a
// continue, the coin meter pulses on the output word and the coin audits. Credits are
// counted in coins; the price is the number of coins a play costs. The object lock
// guards it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "input/drivers/input_driver.h"
#include "input/input_interface.h"
#include "input/server/input_effects.h"

namespace krv::input {

inline constexpr int32_t kCreditCap = 420;
inline constexpr int32_t kDefaultCoinsPerPlay = 8;
inline constexpr int32_t kCoinMeterPulseMs = 200;

// Adds `amount` to the DWORD audit counter key/name (absent = 0).
void addAuditCounter(const char* key, const char* name, int64_t amount);
// Adds to several counters of one key in one transaction: all of them or none.
struct AuditAddition {
  const char* name;
  int64_t amount;
};
// A write that fails (a full disk) keeps its amounts; they are added with the next write.
void addAuditCounters(const char* key, std::initializer_list<AuditAddition> additions);
// Writes the amounts kept from failed writes; true when none are left.
bool writePendingAudits();

class CoinCredits {
 public:
  explicit CoinCredits(InputEffects& effects) : effects_(effects) {}

  // At every settings load: CoinType, CoinsPerPulse1..4 and where the coin meter sits
  // (ControlType 2 moves it from output bit 15 to bit 1).
  void loadSettings(uint32_t controlType);
  // At start: the credit count a reset left in ResetCoins, which is deleted.
  void restoreResetCoins();

  int32_t credits() const { return credits_; }
  int32_t price() const { return price_; }
  int32_t coinMode() const { return coinMode_; }
  int32_t coinType() const { return coinType_; }
  bool sufficient() const { return credits_ >= price_; }
  void clearCredits() { credits_ = 0; }  // entering raw mode

  // CoinMode put without its game-state step: the mode, and the price read from
  // CoinsPerPlay and CoinsPerContinue.
  void setCoinMode(int32_t mode);

  // Coin drop of mechanism m (0 = service credit) with n pulses: announced always
  // (KRV_COIN_MSG, KRV_NET_EVENT); unless `announceOnly` (raw mode) the coins are
  // credited, metered and counted. True when they were credited.
  bool coinDrop(int mechanism, int pulses, bool announceOnly);

  // DeductPlay's deduction for the game whose counters are under logKey: true when the
  // credits covered the price (deducted, counted), false when they did not (logged).
  bool deductPlay(const std::string& logKey);

  // The coin meter step of every poll tick: true when the output word changed and is to
  // be sent to the driver.
  bool meterStep();
  // SetOutput: the new output word is `bits` with the coin meter bit kept.
  uint32_t setOutput(uint32_t bits);
  uint32_t output() const { return output_; }
  int32_t pendingMeterPulses() const { return pendingMeter_; }

 private:
  uint32_t meterBit() const { return controlType2_ ? kCoinMeterBitControlType2 : kCoinMeterBit; }

  InputEffects& effects_;
  int32_t credits_ = 0;
  int32_t price_ = kDefaultCoinsPerPlay;
  int32_t coinMode_ = KRVCOIN_NORMAL;
  int32_t coinType_ = KRVCOIN_COIN;
  std::array<int32_t, kMaxCoinMechs> coinsPerPulse_{1, 1, 1, 1};
  bool controlType2_ = false;
  int32_t pendingMeter_ = 0;
  int32_t meterTimer_ = 0;
  uint32_t output_ = 0;
};

}  // namespace krv::input
