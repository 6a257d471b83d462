// Fuzz target for the WAVE reader: any bytes as a sample file. The data found must lie
// inside the file, and reading the same bytes again must find the same.
#include <cstdint>
#include <cstdlib>

#include "platform/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::platform;
  std::span<const uint8_t> file(data, size);
  WaveFormat format;
  std::span<const uint8_t> samples;
  const WaveResult result = parseWave(file, format, samples);
  if (result == WaveResult::kOk) {
    if (samples.data() < data || samples.data() + samples.size() > data + size) std::abort();
    playableFormat(format);
    WaveFormat again;
    std::span<const uint8_t> samplesAgain;
    if (parseWave(file, again, samplesAgain) != result || samplesAgain.data() != samples.data() ||
        samplesAgain.size() != samples.size())
      std::abort();
  }
  return 0;
}
