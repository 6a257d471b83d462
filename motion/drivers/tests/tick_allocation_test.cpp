// The driver's loop tick (its pass and the output write) allocates nothing once the
// loop runs. Its own program (common/testing/allocation_count.h): it counts every
// allocation made on the test's thread, where the manual clock runs the ticks.
#include <gtest/gtest.h>

#include "common/testing/allocation_count.h"
#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/output_layer.h"
#include "motion/drivers/tests/driver_test_support.h"
#include "platform/clock.h"

namespace krv::motion {
namespace {

// Counts writes without keeping them (the recording layer of the other tests allocates).
class CountingOutput final : public OutputLayer {
 public:
  explicit CountingOutput(long& writes) : writes_(writes) {}
  int open(CalibrationRecord&) override { return 0; }
  int write(const Commands&) override {
    ++writes_;
    return 0;
  }
  int recalibrate() override { return 0; }
  int close() override { return 0; }

 private:
  long& writes_;
};

TEST(LoopTick, AMovingLoopAllocatesNothingPerTick) {
  testkit::TestWorld world;
  platform::ManualClock clock;
  long writes = 0;
  DriverVariant variant;
  variant.name = "counting";
  variant.nullDriver = true;
  variant.makeOutput = [&writes] { return std::make_unique<CountingOutput>(writes); };
  DriverEnvironment environment;
  environment.clock = &clock;
  environment.sleepMs = [](uint32_t) {};
  environment.cpuLatency = std::make_shared<platform::RecordingCpuLatency>();
  MotionDriver driver(variant, environment);
  ASSERT_EQ(driver.initMotion(10), 0);
  double command[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  ASSERT_EQ(driver.updateActuators(command), 0);
  clock.advanceMs(50);  // the timer runs
  ASSERT_TRUE(driver.loopTimerRunning());

  const long writesBefore = writes;
  krv::testing::startCountingAllocations();
  for (int i = 0; i < 100; ++i) clock.advanceMs(10);
  EXPECT_EQ(krv::testing::stopCountingAllocations(), 0);
  EXPECT_EQ(writes - writesBefore, 100);
  EXPECT_TRUE(driver.loopTimerRunning());  // still moving: every tick was a full pass
  testing::ClockPump pump(clock, 10);  // the close waits for the loop to rest
  EXPECT_EQ(driver.closeMotion(), 0);
}

}  // namespace
}  // namespace krv::motion
