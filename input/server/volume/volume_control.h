// The cabinet's sound level: a master level while a game plays and an attract factor on
// top of it while the cabinet attracts players (VolumeMaster, VolumeAttract), applied to
// the PC's mixer, and stepped by the VOLUME UP and VOLUME DOWN buttons. The mixer is
// touched only on cabinet hardware; a development PC keeps its own settings. The object
// lock guards it.
#pragma once

#include <cstdint>
#include <string>

#include "input/input_interface.h"
#include "input/server/input_effects.h"
#include "platform/clock.h"

namespace krv::input {

inline constexpr float kDefaultVolumeLevel = 0.5f;
inline constexpr float kDefaultGameVolume = 1.0f;
inline constexpr float kAttractBoostFactor = 0.85f;
inline constexpr float kVolumeFirstStep = 0.01f;
inline constexpr float kVolumeRepeatStep = 0.05f;
inline constexpr uint32_t kVolumeFirstRepeatMs = 450;
inline constexpr uint32_t kVolumeRepeatMs = 250;

class VolumeControl {
 public:
  VolumeControl(platform::Clock& clock, Mixer& mixer) : clock_(clock), mixer_(mixer) {}

  // HardwareVersion nonzero: the mixer follows the levels.
  void setCabinetHardware(bool on) { cabinetHardware_ = on; }

  // VolumeMode put without its game-state step: stores the mode and applies its level,
  // times the game's own `volume` under appsKey when a game is attached (appsKey not
  // empty); prints the mode.
  void setMode(int32_t mode, const std::string& appsKey);
  int32_t mode() const { return mode_; }
  // Volume get: the level of the mode in percent (VolumeMaster for mode 1 exactly, else
  // VolumeAttract).
  int32_t volume() const;

  // The buttons' direction (-1, 0, +1); true when a new nonzero direction begins, which
  // makes a step due at once.
  bool setDirection(int32_t direction);
  int32_t direction() const { return direction_; }
  // Volume step: 0.01 on a new press, then 0.05 after 450 ms and every 250 ms while held.
  // True when the stored level changed; the caller re-applies the mode and announces it.
  bool step(bool newPress);

  // The attract boost after a coin: the mixer at VolumeMaster x 0.85.
  void raiseAttractBoost();

 private:
  void applyMixerLevel(float level);

  platform::Clock& clock_;
  Mixer& mixer_;
  bool cabinetHardware_ = false;
  int32_t mode_ = KRVVOL_GAME;
  int32_t direction_ = 0;
  uint32_t lastStep_ = 0;
  uint32_t repeatMs_ = kVolumeFirstRepeatMs;
};

// A level stored as text ("%f") under key/name; `fallback` when absent or unreadable.
float readVolumeLevel(const char* key, const char* name, float fallback);

}  // namespace krv::input
