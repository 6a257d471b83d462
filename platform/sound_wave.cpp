// The parts of sound playback that need no device: reading WAVE files and the buffer
// controls of a play request.
#include <cmath>
#include <cstring>

#include "platform/sound.h"

namespace krv::platform {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

// Walks the chunks after the 12-byte header. The first "fmt " chunk counts, and a "data" chunk
// ahead of it is skipped. On success data is a view into file, so the file's bytes must outlive
// it.
WaveResult parseWave(std::span<const uint8_t> file, WaveFormat& format, std::span<const uint8_t>& data) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return WaveResult::kNotWave;
  bool haveFormat = false;
  size_t pos = 12;
  // This condition also keeps body within the file, so the subtraction for available cannot wrap.
  while (pos + 8 <= file.size()) {
    const uint8_t* chunk = file.data() + pos;
    const size_t size = le32(chunk + 4);
    const size_t body = pos + 8;
    const size_t available = file.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      if (size < 16 || size > available) return WaveResult::kBadFormat;
      const uint8_t* f = file.data() + body;
      format.formatTag = le16(f);
      format.channels = le16(f + 2);
      format.samplesPerSec = le32(f + 4);
      format.avgBytesPerSec = le32(f + 8);
      format.blockAlign = le16(f + 12);
      format.bitsPerSample = le16(f + 14);
      if (format.formatTag != kFormatPcm && size >= 18) {
        // A format with extra bytes: their count follows the 16 bytes.
        const size_t extra = le16(f + 16);
        if (18 + extra > size) return WaveResult::kBadFormat;
        // The real tag is the first two bytes of the sub-format, at offset 24; 22 extra bytes
        // after the first 18 make the full 40.
        if (format.formatTag == kFormatExtensible && extra >= 22) format.formatTag = le16(f + 24);  // the sub-format
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
      // A declared size beyond the end of the file is cut to what is there: 1000 declared with 600
      // left gives 600.
      data = file.subspan(body, size < available ? size : available);
      return WaveResult::kOk;
    }
    if (size > available) break;
    pos = body + size + (size & 1);  // chunks are padded to an even length
  }
  return WaveResult::kBadFormat;
}

bool playableFormat(const WaveFormat& f) {
  if (f.channels < 1 || f.channels > 2 || f.samplesPerSec == 0) return false;
  const bool pcm = f.formatTag == kFormatPcm &&
                   (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32);
  const bool real = f.formatTag == kFormatFloat && f.bitsPerSample == 32;
  if (!pcm && !real) return false;
  // Keeps blockAlign above zero and each sample inside its frame; 16-bit stereo needs at least 4.
  return f.blockAlign >= f.channels * (f.bitsPerSample / 8);
}

SoundControls soundControls(uint32_t fileRate, float volume, float pan, float pitch) {
  // Clamping comes before the integer casts, since casting a double that does not fit is
  // undefined.
  auto clamp = [](double v, double lo, double hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); };  // NaN -> lo
  SoundControls c;
  c.frequency = uint32_t(clamp(double(fileRate) * double(pitch), kMinFrequency, kMaxFrequency));
  // Before the clamp, pan 0 gives 0, 0.5 gives 5000 and -1 gives -10000.
  c.pan = int32_t(clamp((double(pan) + 1.0) * 0.5 * 20000.0 - 10000.0, kPanLeft, kPanRight));
  // Before the clamp, volume 1 gives 0, 0.5 gives -2500 and 0 gives -5000.
  c.attenuation = int32_t(clamp((double(volume) * 0.5 + 0.5) * 10000.0 - 10000.0, kSilence, 0));
  return c;
}

}  // namespace krv::platform
