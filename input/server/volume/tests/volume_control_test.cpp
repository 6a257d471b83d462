// The sound level against the real settings store and a fake mixer.
#include "input/server/volume/volume_control.h"

#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/server/tests/fakes.h"

namespace krv::input {
namespace {

constexpr const char* kGameApps = "Software\\Korvane\\Apps\\jet";

// Eight stored texts in two modes, written both as the master or attract level and as the game's
// volume. Text that is not a finite number counts as the default 0.5; finite numbers are clamped,
// so 7.5 reports 100 and -5 reports 0.
TEST(VolumeControl, UnreadableOrOutOfRangeStoredLevelsStayWithin0To1) {
  struct Case {
    const char* stored;
    int32_t volume;  // what Volume reports for it
  } cases[] = {
      {"nan", 50}, {"-nan", 50}, {"inf", 50}, {"-inf", 50}, {"1e30", 100}, {"7.5", 100}, {"-5", 0}, {"0.25", 25},
  };
  for (const Case& k : cases) {
    for (int32_t mode : {KRVVOL_GAME, KRVVOL_ATTRACT}) {
      testkit::TestWorld world;
      writeText(kRootKey, mode == KRVVOL_GAME ? "VolumeMaster" : "VolumeAttract", k.stored);
      writeText(kGameApps, "volume", k.stored);
      platform::ManualClock clock;
      testing::FakeMixer mixer;
      VolumeControl v(clock, mixer);
      // Needed for the speaker checks, since levels reach the mixer only with cabinet hardware.
      v.setCabinetHardware(true);
      v.setMode(mode, kGameApps);
      EXPECT_EQ(v.volume(), k.volume) << k.stored << " mode " << mode;
      EXPECT_GE(mixer.speakerPercent(), 0) << k.stored << " mode " << mode;
      EXPECT_LE(mixer.speakerPercent(), 100) << k.stored << " mode " << mode;
      // The boost multiplies the master level by a factor, so the result has to be limited again.
      v.raiseAttractBoost();
      EXPECT_GE(mixer.speakerPercent(), 0) << "boost: " << k.stored;
      EXPECT_LE(mixer.speakerPercent(), 100) << "boost: " << k.stored;
    }
  }
}

TEST(VolumeControl, AStepFromAnUnreadableLevelStartsFromTheDefault) {
  testkit::TestWorld world;
  writeText(kRootKey, "VolumeMaster", "nan");
  platform::ManualClock clock;
  testing::FakeMixer mixer;
  VolumeControl v(clock, mixer);
  v.setMode(KRVVOL_GAME, "");
  // step() does nothing without a direction, so this comes first.
  ASSERT_TRUE(v.setDirection(1));
  ASSERT_TRUE(v.step(true));
  // The default 0.5 plus a first step of 0.01. The fallback -1 makes a missing or still unreadable
  // value fail the check.
  EXPECT_NEAR(readVolumeLevel(kRootKey, "VolumeMaster", -1), 0.51f, 1e-6);
  EXPECT_EQ(v.volume(), 51);
}

}  // namespace
}  // namespace krv::input
