/*
 * Plays one WAV file at a time on a worker thread fed through a single pending slot. playAsync()
 * fills the slot and wakes run(), which takes the path out and calls playOne() without holding the
 * mutex. Playback itself watches the same flags, so a new request or the destructor cuts a sound
 * short.
 */
#include "input/server/sound_player.h"

#include <SDL.h>

#include <chrono>

#include "input/server/input_log.h"

namespace krv::input {

SdlSoundPlayer::SdlSoundPlayer() {
  thread_ = SDL_CreateThread(
      [](void* self) {
        static_cast<SdlSoundPlayer*>(self)->run();
        return 0;
      },
      "krv-sound", this);
  if (!thread_) inputLog("Sound: no sound thread (%s); sounds are not played\n", SDL_GetError());
}

SdlSoundPlayer::~SdlSoundPlayer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_) SDL_WaitThread(thread_, nullptr);
}

void SdlSoundPlayer::playAsync(const std::string& path) {
  if (!thread_) return;
  {
    std::lock_guard lock(mutex_);
    // Overwrites a path not yet taken: of several quick requests only the last is played.
    pending_ = path;
    havePending_ = true;
  }
  wake_.notify_all();
}

void SdlSoundPlayer::run() {
  bool audioReady = false;
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || havePending_; });
      // Stopping wins over a pending sound.
      if (stop_) break;
      path = pending_;
      havePending_ = false;
    }
    if (!audioReady) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        inputLog("Sound: no audio device (%s); \"%s\" not played\n", SDL_GetError(), path.c_str());
        // This sound is dropped, and the next request tries the audio device again.
        continue;
      }
      audioReady = true;
    }
    playOne(path);
  }
  if (audioReady) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSoundPlayer::playOne(const std::string& path) {
  SDL_AudioSpec spec;
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(path.c_str(), &spec, &buffer, &length)) {
    inputLog("Sound: cannot play \"%s\" (%s)\n", path.c_str(), SDL_GetError());
    return true;
  }
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
  if (device == 0) {
    inputLog("Sound: cannot open the audio device for \"%s\" (%s)\n", path.c_str(), SDL_GetError());
    SDL_FreeWAV(buffer);
    return true;
  }
  // SDL copies the data into its queue, so the WAV buffer can be freed at once. The device opens
  // paused and starts with the call below.
  SDL_QueueAudio(device, buffer, length);
  SDL_FreeWAV(buffer);
  SDL_PauseAudioDevice(device, 0);
  bool finished = true;
  while (SDL_GetQueuedAudioSize(device) > 0) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_ || havePending_; })) {
      // havePending_ stays set, so run() picks up the newer path without waiting.
      finished = false;  // a newer sound (or the end) replaces this one
      break;
    }
  }
  if (finished) SDL_Delay(50);  // let the device play out its last buffer
  SDL_CloseAudioDevice(device);
  return finished;
}

}  // namespace krv::input
