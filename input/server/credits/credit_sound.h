// The sound of a coin: the credit sound when the credits make whole plays, else the coin
// sound, at most one start per 200 ms; and the attract boost, which raises the mixer for
// 5 s after the last coin while the cabinet attracts players. A coin while a volume
// button is held plays nothing. The object lock guards it.
#pragma once

#include <cstdint>
#include <string>

#include "input/server/input_effects.h"
#include "input/server/volume/volume_control.h"
#include "platform/clock.h"

namespace krv::input {

inline constexpr uint32_t kSoundRestartGapMs = 200;
inline constexpr uint32_t kAttractBoostMs = 5000;

class CreditSound {
 public:
  CreditSound(platform::Clock& clock, SoundPlayer& sounds, VolumeControl& volume)
      : clock_(clock), sounds_(sounds), volume_(volume) {}

  // At every settings load: CoinSound and CreditSound; a bare file name lies in the
  // install root.
  void loadSettings(const std::string& rootPath);

  // The credit sound step: on every poll tick (coinEvent false) and after every credited
  // coin (true), with the credit count and price after it. True when the boost ended and
  // the caller must re-apply the current volume mode.
  bool step(bool coinEvent, int32_t credits, int32_t price);

 private:
  platform::Clock& clock_;
  SoundPlayer& sounds_;
  VolumeControl& volume_;
  std::string coinSound_, creditSound_;
  bool soundStarted_ = false;
  uint32_t lastSoundTick_ = 0;
  uint32_t lastCoinTick_ = 0;
  bool boost_ = false;
};

}  // namespace krv::input
