/*
 * Chooses and starts the sound of a coin and times the attract boost. step() serves both poll
 * ticks and credited coins: a coin raises the boost and restarts its time, a later tick ends it.
 * Elapsed times are unsigned differences, so they stay right when the tick counter wraps.
 */
#include "input/server/credits/credit_sound.h"

#include "common/settings.h"
#include "input/input_interface.h"
#include "platform/paths.h"

namespace krv::input {
namespace {

std::string soundPath(const char* name, const char* fallback, const std::string& rootPath) {
  std::string file = readText(kRootKey, name, fallback);
  if (file.find('\\') == std::string::npos && file.find('/') == std::string::npos) return rootPath + "/" + file;
  return platform::mapPath(file, rootPath);
}

}  // namespace

void CreditSound::loadSettings(const std::string& rootPath) {
  coinSound_ = soundPath("CoinSound", "coin.wav", rootPath);
  creditSound_ = soundPath("CreditSound", "credit.wav", rootPath);
}

bool CreditSound::step(bool coinEvent, int32_t credits, int32_t price) {
  uint32_t now = clock_.tickMs();
  if (volume_.direction() != 0) {
    boost_ = false;  // ends at once, nothing restored
    return false;
  }
  if (coinEvent) {
    // Set ahead of the sound gap check, so a coin too soon for a new sound still prolongs the
    // boost.
    lastCoinTick_ = now;
    if (!boost_ && volume_.mode() == KRVVOL_ATTRACT) {
      volume_.raiseAttractBoost();
      boost_ = true;
    }
    if (soundStarted_ && now - lastSoundTick_ <= kSoundRestartGapMs) return false;
    // At price 8, 16 credits play the credit sound and 17 the coin sound. The price test also
    // keeps free play from dividing by zero.
    bool credit = price >= 1 && credits % price == 0;
    sounds_.playAsync(credit ? creditSound_ : coinSound_);
    soundStarted_ = true;
    lastSoundTick_ = now;
    return false;
  }
  if (boost_ && now - lastCoinTick_ > kAttractBoostMs) {
    boost_ = false;
    return true;
  }
  return false;
}

}  // namespace krv::input
