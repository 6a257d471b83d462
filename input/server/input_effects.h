// What the input object does to the world outside itself, behind small interfaces so the
// object can be driven in-process by tests: system-wide messages and events, the game's
// process, the audio mixer and sound playback. The server program uses the real ones
// (system_effects.h, mixer_lines.h on platform/mixer.h, platform/sound.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sound.h"

namespace krv::input {

class InputEffects {
 public:
  virtual ~InputEffects() = default;
  // A system-wide message (KRV_COIN_MSG and the others) to every subscriber.
  virtual void broadcast(const char* message, uint32_t wParam, int32_t lParam) = 0;
  // Sets or pulses a named event of common/system_names.h.
  virtual void setEvent(const char* name) = 0;
  virtual void pulseEvent(const char* name) = 0;
  virtual int ownProcessId() = 0;
  virtual bool processAlive(int pid) = 0;
  // The close request to a game (SIGTERM to its process).
  virtual bool requestClose(int pid) = 0;
  // Ends a game's process at once (SIGKILL); the watchdog uses it for a game it still
  // holds after the reset.
  virtual bool terminateProcess(int pid) { return false; }
  // Waits 10 s, then restarts the PC; returns at once.
  virtual void rebootAfterDelay() = 0;
};

enum class MixerLine { Speaker, Wave, Cd };

// The PC's audio mixer: the speaker line and its wave-out and CD sources.
class Mixer {
 public:
  virtual ~Mixer() = default;
  // Opens the first mixer device; true only when all three controls were found.
  virtual bool open() = 0;
  // Raw range of a control (valid after a successful open).
  virtual void range(MixerLine line, long& min, long& max) = 0;
  virtual void setRaw(MixerLine line, long value) = 0;
  virtual void close() = 0;
};

// Coin and credit sounds: platform/sound.h (SdlSoundPlayer in the server program).
using SoundPlayer = platform::SoundPlayer;

}  // namespace krv::input
