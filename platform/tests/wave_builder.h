// WAVE files made in memory for tests: PCM of any rate, channel count and width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::platform::testing {

inline void putLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

inline std::string chunk(const char* id, const std::string& body) {
  std::string c(id, 4);
  putLe(c, uint32_t(body.size()), 4);
  c += body;
  if (body.size() & 1) c.push_back('\0');
  return c;
}

inline std::string formatChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, std::string extra = {}) {
  std::string f;
  putLe(f, tag, 2);
  putLe(f, channels, 2);
  putLe(f, rate, 4);
  putLe(f, rate * channels * (bits / 8), 4);
  putLe(f, uint32_t(channels * (bits / 8)), 2);
  putLe(f, bits, 2);
  return chunk("fmt ", f + extra);
}

inline std::string riff(const std::string& chunks) {
  std::string r = "RIFF";
  putLe(r, uint32_t(4 + chunks.size()), 4);
  return r + "WAVE" + chunks;
}

// 16-bit PCM; `samples` are interleaved when channels is 2.
inline std::string pcm16Wave(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
  std::string data;
  for (int16_t s : samples) putLe(data, uint16_t(s), 2);
  return riff(formatChunk(1, channels, rate, 16) + chunk("data", data));
}

// A mono 16-bit file holding `frames` frames of one value.
inline std::string constantWave(uint32_t rate, size_t frames, int16_t value) {
  return pcm16Wave(rate, 1, std::vector<int16_t>(frames, value));
}

}  // namespace krv::platform::testing
