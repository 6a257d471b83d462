// A motion driver for the benchmarks: each updateMotion is stamped with the monotonic
// clock (shared by every process) and the pose's x, y, z, and stored in a ring in a
// file the benchmark maps (named by KRV_MOTION_PROBE_FILE, created by the benchmark).
#pragma once

#include <atomic>
#include <cstdint>

namespace krv::motion::bench {

inline constexpr const char* kProbeFileEnv = "KRV_MOTION_PROBE_FILE";
inline constexpr uint32_t kProbeRing = 1u << 16;

struct ProbeRecord {
  int64_t ns;
  double x, y, z;
};

struct ProbeShared {
  std::atomic<uint32_t> count;  // updates so far; record n is ring[n % kProbeRing]
  uint32_t reserved;
  ProbeRecord ring[kProbeRing];
};

}  // namespace krv::motion::bench
