// Motion effect files: plain text, one frame per line of seven comma-separated numbers
// (a frame number that is ignored, x, y, z in inches, roll, pitch, yaw in degrees).
// Reading stops at the first line that does not give seven numbers, or at the end.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace krv::motion {

// x, y, z (m), roll, pitch, yaw (rad).
using EffectFrame = std::array<float, 6>;

struct Effect {
  std::vector<EffectFrame> frames;
};

// Conversion of the file's units (single-precision constants; 0.0175, not pi/180).
inline constexpr float kInchToMetre = 0.0254f;
inline constexpr float kEffectDegreeToRadian = 0.0175f;

// Reads frame lines from an open stream until one fails. A pose number that is not finite
// (nan, inf, or too large for a float) ends the reading like a bad line: such a frame
// would drive the platform to an undefined pose.
void readEffectFrames(std::FILE* in, Effect& effect);

// Loads a plain file (binary mode). False when it is not a plain file or cannot be
// opened, holds no valid first line, or memory runs out; `effect` then holds no frames.
bool loadEffectFile(const std::string& path, Effect& effect);

}  // namespace krv::motion
