// Sound playback on SDL2 audio. One SoundOutput per process opens the audio device
// (2 channels, 22050 Hz, 16 bits) and mixes the sounds loaded through it in software:
// each sound is a whole RIFF WAVE file held in memory, played once or looping at its own
// frequency, pan and attenuation, as the cabinet's sound buffers were. SdlSoundPlayer
// plays one file after another on a thread of its own, for the input server's coin and
// credit sounds. Tests run both on SDL's "dummy" audio driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct SDL_Thread;

namespace krv::platform {

inline constexpr int kOutputRate = 22050;
inline constexpr int kOutputChannels = 2;
inline constexpr uint32_t kMinFrequency = 100;
inline constexpr uint32_t kMaxFrequency = 100000;
// Pan and attenuation in hundredths of a decibel, as the sound buffers take them.
inline constexpr int32_t kPanLeft = -10000;
inline constexpr int32_t kPanRight = 10000;
inline constexpr int32_t kSilence = -10000;

// The lines a failed load writes (after the output's log prefix).
inline constexpr const char* kWaveOpenFailed = "Failed to open audio file.";
inline constexpr const char* kWaveInitFailed = "Failed to initialize audio file.";
inline constexpr const char* kWaveBufferFailed = "Failed to create sound buffer for audio file.";

// The format chunk of a WAVE file.
struct WaveFormat {
  uint16_t formatTag = 0;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

enum class WaveResult {
  kOk,
  kNotWave,      // not a RIFF WAVE file (cannot be opened as one)
  kBadFormat,    // no usable "fmt " chunk or no "data" chunk after it
};

// Finds the format and the data of a RIFF WAVE file in memory: a "fmt " chunk of at
// least 16 bytes (plain PCM, or a format whose extra-byte count follows the 16 bytes),
// then the "data" chunk. Every length is checked against the bytes there are; a data
// chunk longer than the file is cut to what is there.
WaveResult parseWave(std::span<const uint8_t> file, WaveFormat& format, std::span<const uint8_t>& data);

// True for the sample formats the mixer plays: PCM of 8, 16, 24 or 32 bits or 32-bit
// float, 1 or 2 channels, a rate above 0.
bool playableFormat(const WaveFormat& format);

// What play sets on a sound: frequency = file rate x pitch within 100..100000 Hz; pan =
// (pan + 1) x 0.5 x 20000 - 10000 within -10000..10000; attenuation = (volume x 0.5 +
// 0.5) x 10000 - 10000 within -10000..0. Volume and pan run from -1 to 1.
struct SoundControls {
  uint32_t frequency = 0;
  int32_t pan = 0;
  int32_t attenuation = 0;
};
SoundControls soundControls(uint32_t fileRate, float volume, float pan, float pitch);

struct SoundMix;    // the voices the output mixes, shared with its sounds
struct SoundVoice;  // one loaded sample in the mix

// One loaded sample. Destroying it stops it and takes it out of the mix.
class Sound {
 public:
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  const WaveFormat& format() const { return format_; }
  uint32_t dataSize() const { return dataSize_; }
  bool playing() const;
  bool looping() const;
  SoundControls controls() const;
  // The play position in the sample's frames.
  double position() const;

 private:
  friend class SoundOutput;
  Sound(std::shared_ptr<SoundMix> mix, WaveFormat format, uint32_t dataSize, std::shared_ptr<SoundVoice> voice);

  std::shared_ptr<SoundMix> mix_;
  WaveFormat format_;
  uint32_t dataSize_;
  std::shared_ptr<SoundVoice> voice_;
};

// Chooses the output that opens no device: start() only marks it started and the mix
// moves only when render() is called (tests of the mix itself).
struct OfflineRendering {};

class SoundOutput {
 public:
  // logPrefix starts every line this output writes ("KrvInput: ").
  explicit SoundOutput(std::string logPrefix = {});
  explicit SoundOutput(OfflineRendering, std::string logPrefix = {});
  ~SoundOutput();  // stops the output; sounds still alive stay silent
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Opens the audio device and starts mixing; does nothing when already started. False
  // when there is no audio device (loading then does nothing and nothing plays).
  bool start();
  void stop();
  bool started() const { return device_ != 0 || offlineStarted_; }

  // Loads a whole WAVE file. Null when the output is not started (silently) or the file
  // cannot be used (one of the three lines above on the debug output).
  std::unique_ptr<Sound> load(const std::string& path);
  // Plays from the current position with the controls of soundControls, looping or once.
  void play(Sound& sound, bool loop, float volume, float pan, float pitch);
  // Stops it and rewinds to the start.
  void stopSound(Sound& sound);

  // Mixes the next `frames` frames (interleaved stereo) as the device callback does.
  void render(int16_t* out, int frames);
  // Frames the device has asked for since start.
  uint64_t framesRendered() const;

 private:
  std::string prefix_;
  std::shared_ptr<SoundMix> mix_;
  uint32_t device_ = 0;  // SDL audio device, 0 = not started
  bool offline_ = false;
  bool offlineStarted_ = false;
};

// Plays WAV files one at a time without making the caller wait for the sound device.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing a WAV file and returns at once; a new sound replaces a playing one.
  // A missing or unreadable file only logs.
  virtual void playAsync(const std::string& path) = 0;
};

// A SoundPlayer on a SoundOutput of its own, which its thread starts at the first sound.
class SdlSoundPlayer final : public SoundPlayer {
 public:
  explicit SdlSoundPlayer(std::string logPrefix = {});
  ~SdlSoundPlayer() override;  // stops the sound and the thread
  void playAsync(const std::string& path) override;

  // Files played to their start so far (for tests).
  int started() const;

 private:
  void run();

  std::string prefix_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool havePending_ = false;
  bool stop_ = false;
  int started_ = 0;
  ::SDL_Thread* thread_ = nullptr;  // an SDL thread, so SDL frees its per-thread state
};

}  // namespace krv::platform
