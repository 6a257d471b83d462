// A cabinet world for the motion server through the bus: the default tuning file in the
// root, the recording driver writing its calls to a file, and a private bus whose
// activation starts the freshly built KrvMotion.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testing/private_bus_world.h"
#include "motion/server/tests/recording_driver.h"

namespace krv::motion::testing {

using testkit::eventually;

// One call the recording driver saw in the server.
struct DriverCall {
  std::string what;          // init, close, settle, update
  uint32_t tick = 0;         // update
  double pose[6] = {};       // update: x, y, z, roll, pitch, yaw
  int32_t period = 0;        // init
};

// The file the recording driver writes its calls to, in the world's folder. Its variable
// is set before main (the environment never changes once threads run); the bus and the
// server inherit it.
inline const std::string kDriverCallsFile =
    testkit::setTestEnvironment(kRecorderFileEnv, testkit::testWorldPath("driver.calls"));

class MotionBusWorld : public testkit::PrivateBusWorld {
 public:
  // `before` runs after the settings exist and before the bus starts the server.
  explicit MotionBusWorld(const std::function<void(testkit::TestWorld&)>& before = {}) {
    record_ = world().path("driver.calls");
    std::filesystem::copy_file(KRV_DEMO_TUNING, world().root() + "/krvmo.in");
    writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/motion_recorder.so");
    if (before) before(world());
    startBus();
  }

  std::vector<DriverCall> calls() const {
    std::vector<DriverCall> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      DriverCall c;
      words >> c.what;
      if (c.what == "update") {
        words >> c.tick;
        for (double& v : c.pose) words >> v;
      } else if (c.what == "init") {
        words >> c.period;
      }
      out.push_back(c);
    }
    return out;
  }
  std::vector<DriverCall> updates() const {
    std::vector<DriverCall> out;
    for (auto& c : calls())
      if (c.what == "update") out.push_back(c);
    return out;
  }

 private:
  std::string record_;
};

}  // namespace krv::motion::testing
