// An effect tick (the player's step and the motion object's send) allocates nothing.
// Its own program: it counts every allocation made on the test's thread, where the
// manual clock runs the ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "common/settings.h"
#include "motion/server/tests/motion_fixture.h"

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

TEST(EffectTick, PlayingAnEffectAllocatesNothingPerTick) {
  platform::ManualClock clock;
  int ticks = 0;
  EffectPlayer player(clock, [&] { ++ticks; });
  Effect effect;
  effect.frames.assign(100, EffectFrame{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  player.setDirection(1.0f, 0.2f);
  player.start(&effect);
  clock.advanceMs(33);
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 50; ++i) player.tick();
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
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
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 50; ++i) motion->send(SendSource::Effect);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
}

}  // namespace
}  // namespace krv::motion
