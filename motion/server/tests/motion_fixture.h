// A motion object on the manual clock with the recording driver, in a private world
// whose root holds the default tuning file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "motion/server/motion_object.h"
#include "motion/server/tests/recorder_access.h"
#include "platform/clock.h"

namespace krv::motion::testing {

struct Pose {
  float x = 0, y = 0, z = 0, roll = 0, pitch = 0, yaw = 0;
};

class MotionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDirectory_ = std::filesystem::current_path();
    std::filesystem::copy_file(KRV_DEMO_TUNING, world.root() + "/krvmo.in");
    writeText(kRootKey, "MotionDrv", recorderPath());
    recorder = std::make_unique<RecorderAccess>();
    recorder->useClock(clock);
    motion = std::make_unique<MotionObject>(clock);
  }
  void TearDown() override {
    motion.reset();
    recorder.reset();
    std::filesystem::current_path(savedDirectory_);  // Attach enters the game's folder
  }

  // An effect file of `frames` lines, frame i moving x by i + 1 inches.
  std::string effectFile(const std::string& name, int frames) {
    std::string text;
    for (int i = 0; i < frames; ++i) text += std::to_string(i) + ", " + std::to_string(i + 1) + ", 0, 0, 0, 0, 0\n";
    const std::string path = world.path(name);
    testkit::writeFile(path, text);
    return path;
  }

  Pose position() {
    Pose p;
    motion->GetPosition(&p.x, &p.y, &p.z, &p.roll, &p.pitch, &p.yaw);
    return p;
  }

  testkit::TestWorld world;
  platform::ManualClock clock;
  std::unique_ptr<RecorderAccess> recorder;
  std::unique_ptr<MotionObject> motion;

 private:
  std::filesystem::path savedDirectory_;
};

}  // namespace krv::motion::testing
