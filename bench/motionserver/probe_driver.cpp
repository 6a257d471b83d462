// The probe driver (see probe_driver.h).
#include "bench/motionserver/probe_driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "motion/drivers/motion_driver_api.h"

// Each updateMotion call takes its time stamp, fills the next slot of the mapped ring and only
// then raises the count with release order, so a reader that loads the count with acquire finds
// that record complete. The mapping is made once, on first use, and initMotion already fails if it
// cannot be had.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

using krv::motion::bench::ProbeShared;

namespace {

ProbeShared* shared() {
  // The result is kept for the life of the process, a failure included: later calls get the same
  // null and do not try the file again.
  static ProbeShared* p = [] () -> ProbeShared* {
    const char* file = std::getenv(krv::motion::bench::kProbeFileEnv);
    if (!file) return nullptr;
    int fd = open(file, O_RDWR);
    if (fd < 0) return nullptr;
    void* m = mmap(nullptr, sizeof(ProbeShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A mapping outlives its descriptor, so nothing needs to stay open.
    close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<ProbeShared*>(m);
  }();
  return p;
}

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

PROBE_EXPORT int32_t initMotion(int32_t) { return shared() ? 0 : KM_ERROR_DEVICE_OPEN; }
PROBE_EXPORT int32_t closeMotion(void) { return 0; }
PROBE_EXPORT int32_t updateMotion(double position[3], double[3], int32_t reach[6]) {
  // Stamped first, so the work of storing the record stays out of the measured time.
  const int64_t ns = nowNs();
  for (int i = 0; i < 6; ++i) reach[i] = 0;
  ProbeShared* p = shared();
  if (!p) return KM_ERROR_DEVICE_UPDATE;
  // Load and store are separate steps, which needs one caller at a time. Update 65,536 lands in
  // slot 0 again.
  const uint32_t n = p->count.load(std::memory_order_relaxed);
  p->ring[n % krv::motion::bench::kProbeRing] = {ns, position[0], position[1], position[2]};
  p->count.store(n + 1, std::memory_order_release);
  return 0;
}
PROBE_EXPORT int32_t updateActuators(double*) { return 0; }
PROBE_EXPORT int32_t settleMotion(void) { return 0; }
