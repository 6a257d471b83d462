// An effect tick (the player's step and the motion object's send) allocates nothing.
// Its own program (common/testing/allocation_count.h): it counts every allocation made
// on the test's thread, where the manual clock runs the ticks.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/allocation_count.h"
#include "motion/server/tests/motion_fixture.h"

namespace krv::motion {
namespace {

TEST(EffectTick, PlayingAnEffectAllocatesNothingPerTick) {
  platform::ManualClock clock;
  int ticks = 0;
  EffectPlayer player(clock, [&] { ++ticks; });
  Effect effect;
  effect.frames.assign(100, EffectFrame{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  player.setDirection(1.0f, 0.2f);
  player.start(&effect);
  clock.advanceMs(33);
  krv::testing::startCountingAllocations();
  for (int i = 0; i < 50; ++i) player.tick();
  EXPECT_EQ(krv::testing::stopCountingAllocations(), 0);
  EXPECT_EQ(ticks, 51);
}

using EffectSend = testing::MotionFixture;

TEST_F(EffectSend, TheObjectsSendOnAnEffectTickAllocatesNothing) {
  // No driver: what is counted is the object's own work (the recording driver allocates).
  writeText(kRootKey, "MotionDrv", world.path("none.so"));
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("long.txt", 100), &handle);
  motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
  motion->PlayEffect(handle, 90.0f, 0.0f);
  clock.advanceMs(33);
  krv::testing::startCountingAllocations();
  for (int i = 0; i < 50; ++i) motion->send(SendSource::Effect);
  EXPECT_EQ(krv::testing::stopCountingAllocations(), 0);
}

}  // namespace
}  // namespace krv::motion
