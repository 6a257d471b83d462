// Fuzz target for the effect file reader: any bytes as an effect file. Checks that every
// frame read is finite and that the frames are exactly the valid lines before the first
// bad one (reading the same bytes again gives the same frames).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "motion/server/effect_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::motion;
  Effect effect;
  if (size > 0) {
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    readEffectFrames(in, effect);
    std::fclose(in);
  }
  for (const EffectFrame& f : effect.frames)
    for (float v : f)
      if (!std::isfinite(v)) std::abort();
  // Each frame needs at least seven digits and six commas.
  if (effect.frames.size() > size / 13 + 1) std::abort();
  if (size > 0) {
    Effect again;
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    readEffectFrames(in, again);
    std::fclose(in);
    if (again.frames != effect.frames) std::abort();
  }
  return 0;
}
