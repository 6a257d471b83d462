#include "input/server/credits/coin_credits.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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

namespace {

// Audit additions a write could not store (a full disk, a store that cannot be used):
// the coins were credited, so they are kept and added with the next write that works.
// One backlog for the process, as there is one store.
using AuditAmounts = std::map<std::pair<std::string, std::string>, int64_t>;
struct AuditBacklog {
  std::mutex mutex;
  AuditAmounts amounts;
};
AuditBacklog& backlog() {
  static AuditBacklog b;
  return b;
}

// Adds every amount to its counter in one transaction: all of them or none, so a crash
// between two writes cannot leave the audits disagreeing.
int writeAuditAmounts(const AuditAmounts& amounts) {
  std::vector<SettingsChange> changes;
  for (const auto& [where, amount] : amounts) {
    const auto& [key, name] = where;
    int64_t sum = int64_t{readDword(key.c_str(), name.c_str(), 0)} + amount;
    // A counter stops at its largest value.
    changes.push_back(dwordChange(key.c_str(), name.c_str(), static_cast<uint32_t>(std::min<int64_t>(sum, UINT32_MAX))));
  }
  return applySettingsChanges(changes, nullptr);
}

}  // namespace

void addAuditCounters(const char* key, std::initializer_list<AuditAddition> additions) {
  AuditBacklog& b = backlog();
  std::lock_guard lock(b.mutex);
  AuditAmounts amounts = b.amounts;
  for (const AuditAddition& a : additions) amounts[{key, a.name}] += std::max<int64_t>(a.amount, 0);
  if (int rc = writeAuditAmounts(amounts); rc != kSettingsOk) {
    b.amounts = std::move(amounts);
    inputLog("Audit counters under %s not written (error %d); kept to be added with the next write\n", key, rc);
    return;
  }
  if (!b.amounts.empty()) inputLog("Audit counters kept from a failed write are written now\n");
  b.amounts.clear();
}

bool writePendingAudits() {
  AuditBacklog& b = backlog();
  std::lock_guard lock(b.mutex);
  if (b.amounts.empty()) return true;
  if (writeAuditAmounts(b.amounts) != kSettingsOk) return false;
  b.amounts.clear();
  flushSettings();
  inputLog("Audit counters kept from a failed write are written now\n");
  return true;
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
  // Deleted once taken, or the next start would grant the same credits again.
  deleteSetting(kRootKey, "ResetCoins");
  inputLog("ResetCoins: %d\n", credits_);
}

void CoinCredits::setCoinMode(int32_t mode) {
  coinMode_ = mode;
  int32_t perPlay = coinCountSetting("CoinsPerPlay", kDefaultCoinsPerPlay);
  int32_t perContinue = coinCountSetting("CoinsPerContinue", 0);
  // A continue price of 0 means "same as a play": 8 and 0 make both cost 8. A play price of 0
  // makes continues free too, even if 4 is stored for them.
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
  // With 100 ms taken off per call, the bit changes on every second call. A pulse is subtracted
  // only when the bit drops, so the last one still gets its off edge.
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
  // With the meter at bit 15 and now off, bits 0x8003 become 0x0003.
  output_ = (bits & ~bit) | (output_ & bit);
  return output_;
}

}  // namespace krv::input
