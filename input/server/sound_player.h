// Plays coin and credit sounds (WAV files) through SDL2 audio on a thread of its own, so
// the poll tick never waits for the sound device.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "input/server/input_effects.h"

struct SDL_Thread;

namespace krv::input {

class SdlSoundPlayer final : public SoundPlayer {
 public:
  SdlSoundPlayer();
  ~SdlSoundPlayer() override;  // stops the sound and the thread
  void playAsync(const std::string& path) override;

 private:
  void run();
  bool playOne(const std::string& path);  // false when a newer request interrupted it

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool havePending_ = false;
  bool stop_ = false;
  ::SDL_Thread* thread_ = nullptr;  // an SDL thread, so SDL frees its per-thread state
};

}  // namespace krv::input
