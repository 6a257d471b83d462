/*
 * Turns the stored volume settings into mixer levels and changes them while a volume direction is
 * held. setMode multiplies the levels that apply and sends the product to the card; setDirection
 * and step only update the stored setting, so a step is heard after the next setMode.
 */
#include "input/server/volume/volume_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/settings.h"
#include "input/server/input_log.h"

namespace krv::input {

namespace {

// VolumeMaster or VolumeAttract: a level 0..1.
float storedLevel(const char* name) {
  return std::clamp(readVolumeLevel(kRootKey, name, kDefaultVolumeLevel), 0.0f, 1.0f);
}

}  // namespace

// Returns the fallback for a missing value, a value of another type, or text that does not start
// with a finite number. The result is not limited to a range; callers do that.
float readVolumeLevel(const char* key, const char* name, float fallback) {
  SettingValue v;
  if (readSettingValue(key, name, v) != kSettingsOk || v.type != kSettingText) return fallback;
  float f = fallback;
  if (std::sscanf(v.text.c_str(), "%f", &f) != 1) return fallback;
  return std::isfinite(f) ? f : fallback;  // "nan" and "inf" read as numbers
}

void VolumeControl::applyMixerLevel(float level) {
  if (!cabinetHardware_) return;  // a development PC keeps its own mixer settings
  if (!mixer_.open()) {
    mixer_.close();
    return;
  }
  // A game's own volume may lift the product above 1.
  int32_t percent = static_cast<int32_t>(std::clamp(level, 0.0f, 1.0f) * 100.0f);
  // Maps a percentage to the control's own range, rounding by adding 0.5: 40 % of 0..200 gives
  // 80.5, cut to 80.
  auto setPercent = [&](MixerLine line, int32_t x) {
    long min = 0, max = 0;
    mixer_.range(line, min, max);
    long raw = static_cast<long>(static_cast<double>(min) + x * 0.01 * static_cast<double>(max - min) + 0.5);
    if (raw == 0) raw = 1;  // no control is ever fully at its minimum
    mixer_.setRaw(line, raw);
  };
  setPercent(MixerLine::Speaker, percent);
  // Wave and CD are just switched between full and zero, so the speaker line alone carries the
  // level and it is not reduced twice.
  setPercent(MixerLine::Wave, percent > 0 ? 100 : 0);
  setPercent(MixerLine::Cd, percent > 0 ? 100 : 0);
  mixer_.close();
}

void VolumeControl::setMode(int32_t mode, const std::string& appsKey) {
  mode_ = mode;
  float level = storedLevel("VolumeMaster");
  if (mode == KRVVOL_ATTRACT) level *= storedLevel("VolumeAttract");
  // Only negative values are cut here. A game volume above 1 can make up for a low master level,
  // as 0.5 * 1.5 = 0.75.
  if (!appsKey.empty()) level *= std::max(0.0f, readVolumeLevel(appsKey.c_str(), "volume", kDefaultGameVolume));
  applyMixerLevel(level);
  inputLog("VolumeMode: %s\n", mode != 0 ? "GAME" : "ATTRACT");
}

int32_t VolumeControl::volume() const {
  float level = mode_ == 1 ? storedLevel("VolumeMaster") : storedLevel("VolumeAttract");
  return static_cast<int32_t>(level * 100.0f);
}

bool VolumeControl::setDirection(int32_t direction) {
  // Going from 1 to -1 counts as a new press; repeating 1 or releasing to 0 does not.
  bool newPress = direction != 0 && direction != direction_;
  direction_ = direction;
  return newPress;
}

bool VolumeControl::step(bool newPress) {
  if (direction_ == 0) return false;
  uint32_t now = clock_.tickMs();
  float step = 0;
  if (newPress) {
    step = kVolumeFirstStep;
    repeatMs_ = kVolumeFirstRepeatMs;
  } else if (now - lastStep_ > repeatMs_) {
    step = kVolumeRepeatStep;
    repeatMs_ = kVolumeRepeatMs;
  }
  if (step == 0) return false;
  // Moved only when a step is made, so the repeat time runs from the last change and not from the
  // last call.
  lastStep_ = now;
  const char* name = mode_ != 0 ? "VolumeMaster" : "VolumeAttract";
  float level = storedLevel(name) + static_cast<float>(direction_) * step;
  level = std::clamp(level, 0.0f, 1.0f);
  writeSetting(kRootKey, name, "%f", &level);
  return true;
}

void VolumeControl::raiseAttractBoost() {
  // Uses the master level alone, without the attract level, and stores nothing; the next setMode
  // replaces it.
  applyMixerLevel(storedLevel("VolumeMaster") * kAttractBoostFactor);
}

}  // namespace krv::input
