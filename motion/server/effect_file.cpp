#include "motion/server/effect_file.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <new>

namespace krv::motion {

void readEffectFrames(std::FILE* in, Effect& effect) {
  for (;;) {
    float v[7];
    if (std::fscanf(in, " %f, %f, %f, %f, %f, %f, %f \n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 7)
      return;
    // The first number is read and ignored; the six others become the frame.
    for (int i = 1; i < 7; ++i)
      if (!std::isfinite(v[i])) return;
    effect.frames.push_back(EffectFrame{v[1] * kInchToMetre, v[2] * kInchToMetre, v[3] * kInchToMetre,
                                        v[4] * kEffectDegreeToRadian, v[5] * kEffectDegreeToRadian,
                                        v[6] * kEffectDegreeToRadian});
  }
}

bool loadEffectFile(const std::string& path, Effect& effect) {
  effect.frames.clear();
  // Only a plain file: a pipe or a device could keep the server waiting for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  try {
    readEffectFrames(file.get(), effect);
  } catch (const std::bad_alloc&) {
    effect.frames.clear();
    effect.frames.shrink_to_fit();
  }
  return !effect.frames.empty();
}

}  // namespace krv::motion
