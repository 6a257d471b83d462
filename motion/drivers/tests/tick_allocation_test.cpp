// The driver's loop tick (its pass and the output write) allocates nothing once the
// loop runs. Its own program: it counts every allocation made on the test's thread,
// where the manual clock runs the ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "common/testing/test_world.h"
#include "motion/drivers/motion_driver.h"
#include "motion/drivers/output_layer.h"
#include "motion/drivers/tests/driver_test_support.h"
#include "platform/clock.h"

namespace {
thread_local bool gCounting = false;
thread_local long gAllocations = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 100; ++i) clock.advanceMs(10);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(writes - writesBefore, 100);
  EXPECT_TRUE(driver.loopTimerRunning());  // still moving: every tick was a full pass
  testing::ClockPump pump(clock, 10);  // the close waits for the loop to rest
  EXPECT_EQ(driver.closeMotion(), 0);
}

}  // namespace
}  // namespace krv::motion
