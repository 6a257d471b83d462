// The motion-disable flags against the real settings store, with the events recorded.
#include "input/server/switches/motion_disable.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/input_interface.h"
#include "input/server/tests/fakes.h"

namespace krv::input {
namespace {

// The emergency stop bit is set when the stop is not pressed, so a word of 0 would mean pressed.
constexpr uint32_t kNormal = 1u << KRVOP_EMO;  // emergency stop not pressed, motion switch on

// Runs each spelling of the driver name through start() and then presses the emergency stop, which
// tells the two outcomes apart: with a platform the flag is set, signalled and stored, without one
// nothing happens. The mdi_none_test.so case shows that the whole name must match, not just its
// beginning.
TEST(MotionDisable, TheNullMotionDriverMeansNoPlatformHoweverItIsNamed) {
  struct Case {
    const char* motionDrv;  // nullptr: absent
    bool present;
  } cases[] = {
      {"C:\\Korvane\\mdi_none.dll", false}, {"C:\\Korvane\\MDI_NONE.DLL", false},
      {"/opt/korvane/lib/mdi_none.so", false}, {"mdi_none.so", false},
      {"mdi_none", false},  {"Mdi_None", false},
      {nullptr, true}, {"C:\\Korvane\\motionDrv.dll", true},
      {"/opt/korvane/lib/motionDrv.so", true}, {"/opt/korvane/lib/mdi_none_test.so", true},
  };
  for (const Case& c : cases) {
    testkit::TestWorld world;
    // A null entry leaves the setting unwritten, so start() falls back to the default driver,
    // which counts as a platform.
    if (c.motionDrv) writeText(kRootKey, "MotionDrv", c.motionDrv);
    platform::ManualClock clock;
    testing::FakeEffects effects;
    MotionDisable motion(clock, effects);
    motion.start();
    motion.fromSwitches(kNormal & ~(1u << KRVOP_EMO));  // emergency stop pressed
    const char* name = c.motionDrv ? c.motionDrv : "(absent)";
    EXPECT_EQ(motion.present(), c.present) << name;
    if (c.present) {
      EXPECT_FALSE(motion.motionEnabled()) << name;
      // 99 is the fallback for an absent value, so reading 1 proves that the emergency stop flag
      // was stored.
      EXPECT_EQ(readDword(kRootKey, "MotionDisable", 99), 1u) << name;
      // Only the last event counts here, as start() has already signalled KRV_MOTION_ENABLE for
      // flags 0.
      EXPECT_EQ(effects.setEvents.back(), KRV_MOTION_DISABLE) << name;
    } else {
      EXPECT_TRUE(motion.motionEnabled()) << name;
      EXPECT_EQ(motion.flags(), 0) << name;
      EXPECT_EQ(readDword(kRootKey, "MotionDisable", 99), 99u) << "never written: " << name;
      EXPECT_TRUE(effects.setEvents.empty()) << name;
    }
  }
}

}  // namespace
}  // namespace krv::input
