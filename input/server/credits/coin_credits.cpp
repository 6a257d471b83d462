#include "input/server/credits/coin_credits.h"

#include <algorithm>
#include <vector>

#include "common/settings.h"
#include "common/system_names.h"
#include "input/server/input_log.h"

namespace krv::input {
namespace {

constexpr const char* kLogKey = "Software\\Korvane\\Log";

int32_t dwordAsInt(const char* key, const char* name, int32_t fallback) {
  return static_cast<int32_t>(readDword(key, name, static_cast<uint32_t>(fallback)));
}

// A price or a number of coins from the store. Credits never exceed the cap, so neither
// can any sane count; a larger DWORD (or one that reads negative as a signed number) is
// held at the cap instead of turning into a negative price.
int32_t coinCount(uint32_t stored) { return static_cast<int32_t>(std::min<uint32_t>(stored, kCreditCap)); }

int32_t coinCountSetting(const char* name, uint32_t fallback) { return coinCount(readDword(kRootKey, name, fallback)); }

}  // namespace

void addAuditCounters(const char* key, std::initializer_list<AuditAddition> additions) {
  std::vector<SettingsChange> changes;
  for (const AuditAddition& a : additions) {
    int64_t sum = int64_t{readDword(key, a.name, 0)} + std::max<int64_t>(a.amount, 0);
    // A counter stops at its largest value.
    changes.push_back(dwordChange(key, a.name, static_cast<uint32_t>(std::min<int64_t>(sum, UINT32_MAX))));
  }
  // All of them or none: a crash between two writes would leave the audits disagreeing.
  if (int rc = applySettingsChanges(changes, nullptr); rc != kSettingsOk)
    inputLog("Audit counters under %s not written (error %d)\n", key, rc);
}

void addAuditCounter(const char* key, const char* name, int64_t amount) { addAuditCounters(key, {{name, amount}}); }

void CoinCredits::loadSettings(uint32_t controlType) {
  coinType_ = dwordAsInt(kRootKey, "CoinType", KRVCOIN_COIN);
  controlType2_ = controlType == 2;
  for (int i = 0; i < kMaxCoinMechs; ++i) {
    std::string name = "CoinsPerPulse" + std::to_string(i + 1);
    coinsPerPulse_[i] = coinCountSetting(name.c_str(), 1);
  }
}

void CoinCredits::restoreResetCoins() {
  uint32_t resetCoins = 0;
  if (readSetting(kRootKey, "ResetCoins", nullptr, &resetCoins) != kSettingsOk) return;
  credits_ = coinCount(resetCoins);
  deleteSetting(kRootKey, "ResetCoins");
  inputLog("ResetCoins: %d\n", credits_);
}

void CoinCredits::setCoinMode(int32_t mode) {
  coinMode_ = mode;
  int32_t perPlay = coinCountSetting("CoinsPerPlay", kDefaultCoinsPerPlay);
  int32_t perContinue = coinCountSetting("CoinsPerContinue", 0);
  if (perContinue == 0) perContinue = perPlay;
  if (perPlay == 0) perContinue = 0;  // free play
  price_ = mode != 0 ? perContinue : perPlay;
  inputLog("CoinMode: %s, %d coins per credit.\n", mode != 0 ? "CONTINUE" : "NORMAL", price_);
}

bool CoinCredits::coinDrop(int mechanism, int pulses, bool announceOnly) {
  effects_.broadcast(KRV_COIN_MSG, static_cast<uint32_t>(mechanism), pulses);
  effects_.setEvent(KRV_NET_EVENT);
  if (announceOnly) return false;
  int64_t coins = mechanism == 0 ? 1 : coinsPerPulse_[mechanism - 1];
  if (pulses > 1) coins *= pulses;
  coins = std::clamp<int64_t>(coins, 0, INT32_MAX);
  credits_ = static_cast<int32_t>(std::min<int64_t>(kCreditCap, credits_ + coins));
  inputLog("CoinDrop: (+%d) Total=%d\n", static_cast<int32_t>(coins), credits_);
  if (mechanism > 0) pendingMeter_ = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, pendingMeter_ + coins));
  if (mechanism > 0) {
    std::string name = "numCoin" + std::to_string(mechanism);
    addAuditCounters(kLogKey, {{name.c_str(), coins}, {"totalCoins", coins}});
  } else {
    addAuditCounter(kLogKey, "serviceCoins", coins);
  }
  flushSettings();
  return true;
}

bool CoinCredits::deductPlay(const std::string& logKey) {
  if (credits_ < price_) {
    inputLog("DeductPlay: Insufficient coins! %d (need %d)\n", credits_, price_);
    return false;
  }
  credits_ -= price_;
  addAuditCounters(logKey.c_str(), {{"Coins", price_}, {coinMode_ != 0 ? "Continues" : "Games", 1}});
  flushSettings();
  inputLog("DeductPlay: Deducted=%d, Remaining=%d.\n", price_, credits_);
  return true;
}

bool CoinCredits::meterStep() {
  meterTimer_ = std::max(0, meterTimer_ - 100);  // one poll tick
  if (pendingMeter_ <= 0 || meterTimer_ != 0) return false;
  meterTimer_ = kCoinMeterPulseMs;
  uint32_t bit = meterBit();
  if (output_ & bit) {
    output_ &= ~bit;
    --pendingMeter_;
  } else {
    output_ |= bit;
  }
  return true;
}

uint32_t CoinCredits::setOutput(uint32_t bits) {
  uint32_t bit = meterBit();
  output_ = (bits & ~bit) | (output_ & bit);
  return output_;
}

}  // namespace krv::input
