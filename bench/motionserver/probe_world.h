// A benchmark world: the motion server on a private bus with the probe driver, whose
// records this process reads through the mapped file.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/motionserver/probe_driver.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "motion/server/tests/bus_world.h"

namespace krv::motion::bench {

inline int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The probe driver's shared file, in the world's folder; its variable is set before main
// (the environment never changes once threads run) and inherited by the bus and the server.
inline const std::string kProbeFile = testkit::setTestEnvironment(kProbeFileEnv, testkit::testWorldPath("probe.bin"));

class ProbeWorld {
 public:
  ProbeWorld() {
    world_ = std::make_unique<testing::MotionBusWorld>([this](testkit::TestWorld& w) {
      file_ = w.path("probe.bin");
      int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ftruncate(fd, sizeof(ProbeShared)) != 0) return;
      void* m = mmap(nullptr, sizeof(ProbeShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      if (m != MAP_FAILED) shared_ = static_cast<ProbeShared*>(m);
      writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/motion_probe.so");
    });
  }
  ~ProbeWorld() {
    world_.reset();
    if (shared_) munmap(shared_, sizeof(ProbeShared));
  }
  bool ok() const { return shared_ && world_->busOk(); }
  ProbeShared& probe() { return *shared_; }
  testkit::TestWorld& world() { return world_->world(); }

 private:
  std::string file_;
  ProbeShared* shared_ = nullptr;
  std::unique_ptr<testing::MotionBusWorld> world_;
};

}  // namespace krv::motion::bench
