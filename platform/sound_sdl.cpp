/*
 * Plays WAVE samples through SDL by mixing the loaded voices in software to 16-bit stereo. load()
 * decodes a file into a float voice that the returned Sound and the mix share; the device
 * callback, or a caller of render(), then advances the voices that are playing. One mutex in the
 * mix guards the voice list and the play state, so a control call waits while a buffer is mixed.
 * start() must succeed before load() returns anything. SdlSoundPlayer keeps that order on its own
 * thread, where the latest requested path wins.
 */
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/debug_out.h"
#include "platform/sound.h"

namespace krv::platform {

// A loaded sample as the mixer plays it: float stereo frames at the file's rate.
struct SoundVoice {
  std::vector<float> frames;  // interleaved left, right
  size_t count = 0;           // frames
  uint32_t fileRate = 0;
  SoundControls controls;
  // Fractional, and below count whenever the voice plays; render() relies on this to index frames
  // unchecked.
  double position = 0;        // in frames
  double step = 0;            // frames of the sample per output frame
  float left = 1, right = 1;  // gains
  bool playing = false;
  bool loop = false;
};

struct SoundMix {
  std::mutex mutex;
  // A voice stays here from load() until its Sound is destroyed, whether it plays or not.
  std::vector<std::shared_ptr<SoundVoice>> voices;
  std::vector<float> accumulator;
  uint64_t rendered = 0;

  // Takes the mutex itself, so the caller must not hold it.
  void render(int16_t* out, int frames);
};

namespace {

// Hundredths of a decibel as a gain; the floor is silence.
float gainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= kSilence) return 0.0f;
  // The gain is for amplitude, 20 dB per factor of ten: -2000 gives 0.1 and -600 about 0.5.
  return float(std::pow(10.0, double(hundredthsDb) / 2000.0));
}

// Decodes one little-endian sample to -1..1 by dividing by the negative full scale of its width.
// playableFormat() must have accepted the format, because the default case takes any other width
// for 32 bits.
float sampleAt(const uint8_t* p, const WaveFormat& f) {
  switch (f.bitsPerSample) {
    // Eight-bit samples are unsigned with silence at 128, so 0 becomes -1.
    case 8: return (float(p[0]) - 128.0f) / 128.0f;
    case 16: return float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
    case 24: {
      // The bytes go to the top of the word so that the shift back down extends the sign: FF FF FF
      // becomes -1.
      int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
      return float(v) / 8388608.0f;
    }
    default: {
      uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      if (f.formatTag == 3) {
        float v;
        std::memcpy(&v, &u, sizeof v);
        // A NaN or infinity becomes silence here, as it would otherwise spoil the sum of all
        // voices.
        return std::isfinite(v) ? (v > 1 ? 1 : (v < -1 ? -1 : v)) : 0.0f;
      }
      return float(int32_t(u)) / 2147483648.0f;
    }
  }
}

void SDLCALL audioCallback(void* userdata, Uint8* stream, int length) {
  // The length is in bytes and a frame takes four, so 2048 bytes are 512 frames.
  static_cast<SoundMix*>(userdata)->render(reinterpret_cast<int16_t*>(stream), length / int(sizeof(int16_t) * 2));
}

}  // namespace

void SoundMix::render(int16_t* out, int frames) {
  std::lock_guard lock(mutex);
  accumulator.assign(size_t(frames) * 2, 0.0f);
  for (const auto& v : voices) {
    if (!v->playing || v->count == 0) continue;
    // A voice that plays once can end inside the buffer; the rest of the buffer then gets nothing
    // from it.
    for (int i = 0; i < frames && v->playing; ++i) {
      const size_t at = size_t(v->position);
      const float frac = float(v->position - double(at));
      size_t next = at + 1;
      // Interpolation needs a following frame: at the end a loop blends into its first frame, and
      // a single play repeats the last one instead of reading past it.
      if (next >= v->count) next = v->loop ? 0 : at;
      const float l = v->frames[2 * at] + (v->frames[2 * next] - v->frames[2 * at]) * frac;
      const float r = v->frames[2 * at + 1] + (v->frames[2 * next + 1] - v->frames[2 * at + 1]) * frac;
      accumulator[2 * size_t(i)] += l * v->left;
      accumulator[2 * size_t(i) + 1] += r * v->right;
      v->position += v->step;
      if (v->position >= double(v->count)) {
        if (v->loop) {
          // The remainder keeps the fraction, so a loop of 100 frames at 100.5 goes on at 0.5. It
          // also holds when one step is longer than the whole sample.
          v->position = std::fmod(v->position, double(v->count));
        } else {
          v->playing = false;  // played once: back at the start for the next play
          v->position = 0;
        }
      }
    }
  }
  for (size_t i = 0; i < accumulator.size(); ++i) {
    float s = accumulator[i] * 32767.0f;
    // Clamping waits until all voices are summed: two at 0.8 make 1.6, which becomes 32767 instead
    // of wrapping.
    out[i] = int16_t(s > 32767.0f ? 32767 : (s < -32768.0f ? -32768 : int(s)));
  }
  rendered += uint64_t(frames);
}

// ---------------------------------------------------------------- Sound

Sound::Sound(std::shared_ptr<SoundMix> mix, WaveFormat format, uint32_t dataSize, std::shared_ptr<SoundVoice> voice)
    : mix_(std::move(mix)), format_(format), dataSize_(dataSize), voice_(std::move(voice)) {}

// Taking the lock keeps the voice from being removed while render() walks the list. The shared mix
// lets a Sound outlive its SoundOutput.
Sound::~Sound() {
  std::lock_guard lock(mix_->mutex);
  std::erase(mix_->voices, voice_);
}

bool Sound::playing() const {
  std::lock_guard lock(mix_->mutex);
  return voice_->playing;
}

bool Sound::looping() const {
  std::lock_guard lock(mix_->mutex);
  return voice_->loop;
}

SoundControls Sound::controls() const {
  std::lock_guard lock(mix_->mutex);
  return voice_->controls;
}

double Sound::position() const {
  std::lock_guard lock(mix_->mutex);
  return voice_->position;
}

// ---------------------------------------------------------------- SoundOutput

SoundOutput::SoundOutput(std::string logPrefix) : prefix_(std::move(logPrefix)), mix_(std::make_shared<SoundMix>()) {}

// Offline, start() opens no device and the caller pulls the mix through render().
SoundOutput::SoundOutput(OfflineRendering, std::string logPrefix) : SoundOutput(std::move(logPrefix)) { offline_ = true; }

SoundOutput::~SoundOutput() { stop(); }

bool SoundOutput::start() {
  if (started()) return true;
  if (offline_) {
    offlineStarted_ = true;
    return true;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    debugOut("%sSound: no audio (%s); nothing is played", prefix_.c_str(), SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kOutputRate;
  want.format = AUDIO_S16SYS;
  want.channels = kOutputChannels;
  want.samples = 512;
  want.callback = audioCallback;
  want.userdata = mix_.get();
  SDL_AudioSpec have{};
  // SDL converts to whatever the device takes; the mix is always 22050 Hz stereo.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    debugOut("%sSound: cannot open the audio device (%s); nothing is played", prefix_.c_str(), SDL_GetError());
    // Balances the SDL_InitSubSystem above, as stop() does after a successful start.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  {
    // The device opens paused, so the count starts at zero before the first callback.
    std::lock_guard lock(mix_->mutex);
    mix_->rendered = 0;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

// The callback holds a plain pointer to the mix, so the device has to be closed before mix_ is
// released; the destructor calls this for that reason.
void SoundOutput::stop() {
  offlineStarted_ = false;
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for the callback to finish
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::unique_ptr<Sound> SoundOutput::load(const std::string& path) {
  if (!started()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  WaveFormat format;
  std::span<const uint8_t> data;
  WaveResult parsed = in ? parseWave(bytes, format, data) : WaveResult::kNotWave;
  if (parsed == WaveResult::kNotWave) {
    debugOut("%s%s (\"%s\")", prefix_.c_str(), kWaveOpenFailed, path.c_str());
    return nullptr;
  }
  if (parsed != WaveResult::kOk) {
    debugOut("%s%s (\"%s\")", prefix_.c_str(), kWaveInitFailed, path.c_str());
    return nullptr;
  }
  if (!playableFormat(format)) {
    debugOut("%s%s (\"%s\": format %u, %u channels, %u bits)", prefix_.c_str(), kWaveBufferFailed, path.c_str(),
             unsigned(format.formatTag), unsigned(format.channels), unsigned(format.bitsPerSample));
    return nullptr;
  }
  auto voice = std::make_shared<SoundVoice>();
  voice->fileRate = format.samplesPerSec;
  // A trailing partial frame is dropped: 10 bytes at 4 per frame give 2 frames. playableFormat()
  // has ruled out a blockAlign of zero.
  voice->count = data.size() / format.blockAlign;
  voice->frames.resize(voice->count * 2);
  const size_t bytesPerSample = format.bitsPerSample / 8;
  for (size_t i = 0; i < voice->count; ++i) {
    const uint8_t* frame = data.data() + i * format.blockAlign;
    const float l = sampleAt(frame, format);
    voice->frames[2 * i] = l;
    voice->frames[2 * i + 1] = format.channels == 2 ? sampleAt(frame + bytesPerSample, format) : l;
  }
  {
    // The voice is published only when fully decoded, and it stays silent until play().
    std::lock_guard lock(mix_->mutex);
    mix_->voices.push_back(voice);
  }
  return std::unique_ptr<Sound>(new Sound(mix_, format, uint32_t(data.size()), std::move(voice)));
}

// The position is left alone, so a call on a playing sound changes its controls and carries on
// from where it is. The sound must come from this output, whose mutex guards its voice.
void SoundOutput::play(Sound& sound, bool loop, float volume, float pan, float pitch) {
  std::lock_guard lock(mix_->mutex);
  SoundVoice& v = *sound.voice_;
  v.controls = soundControls(v.fileRate, volume, pan, pitch);
  // At an output rate of 22050, a frequency of 44100 gives a step of 2 and 11025 gives 0.5.
  v.step = double(v.controls.frequency) / double(kOutputRate);
  const float gain = gainOf(v.controls.attenuation);
  // Pan only lowers the opposite side: +600 halves the left, roughly, and leaves the right as it
  // is.
  v.left = gain * (v.controls.pan > 0 ? gainOf(-v.controls.pan) : 1.0f);
  v.right = gain * (v.controls.pan < 0 ? gainOf(v.controls.pan) : 1.0f);
  v.loop = loop;
  v.playing = true;
}

void SoundOutput::stopSound(Sound& sound) {
  std::lock_guard lock(mix_->mutex);
  sound.voice_->playing = false;
  sound.voice_->position = 0;
}

void SoundOutput::render(int16_t* out, int frames) { mix_->render(out, frames); }

uint64_t SoundOutput::framesRendered() const {
  std::lock_guard lock(mix_->mutex);
  return mix_->rendered;
}

// ---------------------------------------------------------------- SdlSoundPlayer

SdlSoundPlayer::SdlSoundPlayer(std::string logPrefix) : prefix_(std::move(logPrefix)) {
  thread_ = SDL_CreateThread(
      [](void* self) {
        static_cast<SdlSoundPlayer*>(self)->run();
        return 0;
      },
      "krv-sound", this);
  if (!thread_) debugOut("%sSound: no sound thread (%s); sounds are not played", prefix_.c_str(), SDL_GetError());
}

SdlSoundPlayer::~SdlSoundPlayer() {
  {
    // Setting the flag under the lock keeps the thread from missing it between testing the
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_) SDL_WaitThread(thread_, nullptr);
}

// There is one slot, not a queue: a path that the thread has not yet picked up is overwritten.
void SdlSoundPlayer::playAsync(const std::string& path) {
  if (!thread_) return;
  {
    std::lock_guard lock(mutex_);
    pending_ = path;
    havePending_ = true;
  }
  wake_.notify_all();
}

int SdlSoundPlayer::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void SdlSoundPlayer::run() {
  SoundOutput output(prefix_);
  std::unique_ptr<Sound> current;
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || havePending_; });
      if (stop_) break;
      // Copied out so that the mutex is free during the slow opening and decoding, and playAsync()
      // does not block on them.
      path = pending_;
      havePending_ = false;
    }
    // The device is opened at the first sound (on this thread: opening may be slow), and
    // tried again at later sounds while there is none (a sound card plugged in later).
    if (!output.started() && !output.start()) continue;
    current.reset();  // a newer sound replaces the one playing
    current = output.load(path);
    if (!current) continue;
    output.play(*current, false, 1.0f, 0.0f, 1.0f);
    std::lock_guard lock(mutex_);
    ++started_;
  }
  current.reset();
  output.stop();
}

}  // namespace krv::platform
