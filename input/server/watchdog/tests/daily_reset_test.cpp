// The daily reset check on the manual clock with the real settings store.
#include "input/server/watchdog/daily_reset.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "platform/clock.h"

namespace krv::input {
namespace {

// 1'700'006'400 is a midnight (UTC); the manual clock's local time is UTC here.
constexpr uint32_t kMidnight = 1'700'006'400u;

struct ResetRig {
  testkit::TestWorld world;
  platform::ManualClock clock;
  DailyReset daily{clock};
  explicit ResetRig(uint32_t start) : clock(start) {}
  // Checks every 10 s for `seconds`; returns how many checks said a reset is due.
  int idle(int seconds) {
    int due = 0;
    for (int t = 0; t < seconds; t += 10) {
      if (daily.check(false)) ++due;
      clock.advanceMs(10000);
    }
    return due;
  }
};

TEST(DailyReset, RunsAtTheResetHourAfterTenIdleMinutes) {
  ResetRig rig(kMidnight + 4 * 3600 - 300);  // 03:55
  EXPECT_EQ(rig.idle(250), 0);               // 03:59:10, not yet 04
  EXPECT_EQ(rig.idle(500), 1);               // 04:07, ten idle minutes reached at 04:05
}

TEST(DailyReset, ClockOffsetShiftsTheHour) {
  ResetRig rig(kMidnight + 3 * 3600);  // 03:00 on the clock
  writeDword(kRootKey, "ClockOffset", 3600);
  EXPECT_EQ(rig.idle(620), 1);
}

TEST(DailyReset, ANegativeClockOffsetIsHonoured) {
  ResetRig rig(kMidnight + 5 * 3600);
  writeDword(kRootKey, "ClockOffset", static_cast<uint32_t>(-3600));
  EXPECT_EQ(rig.idle(620), 1);
}

TEST(DailyReset, OtherHoursDoNothing) {
  ResetRig rig(kMidnight + 5 * 3600);
  EXPECT_EQ(rig.idle(3000), 0);
}

TEST(DailyReset, ACoinRestartsTheIdleTime) {
  ResetRig rig(kMidnight + 4 * 3600);
  EXPECT_EQ(rig.idle(500), 0);
  EXPECT_FALSE(rig.daily.check(true));
  EXPECT_EQ(rig.idle(590), 0);
  EXPECT_EQ(rig.idle(30), 1);
}

TEST(DailyReset, AGapInTheChecksRestartsTheIdleTime) {
  ResetRig rig(kMidnight + 4 * 3600);
  EXPECT_EQ(rig.idle(500), 0);
  rig.clock.advanceMs(20000);  // no checks for 20 s (not in attract mode)
  EXPECT_EQ(rig.idle(590), 0);
  EXPECT_EQ(rig.idle(30), 1);
}

TEST(DailyReset, AtMostOncePerTwoHoursAndNeverWithinTwoHoursOfBoot) {
  struct Case {
    const char* what;
    int64_t resetAge;  // seconds before the check, -1 = absent
    int64_t bootAge;
    int due;
  } cases[] = {
      {"nothing stored", -1, -1, 1},
      {"reset 04:05, boot 04:06, check 04:20", 900, 840, 0},
      {"reset two hours ago exactly", 7200, -1, 0},
      {"reset just over two hours ago", 7201, -1, 1},
      {"boot two hours ago exactly", -1, 7200, 1},
      {"boot just under two hours ago", -1, 7199, 0},
  };
  for (const Case& c : cases) {
    uint32_t checkAt = kMidnight + 4 * 3600 + 1200;  // 04:20, the first check after ten idle minutes
    ResetRig rig(checkAt - 610);
    if (c.resetAge >= 0) writeDword(kRootKey, "ResetTime", static_cast<uint32_t>(checkAt - c.resetAge));
    if (c.bootAge >= 0) writeDword(kRootKey, "BootupTime", static_cast<uint32_t>(checkAt - c.bootAge));
    EXPECT_EQ(rig.idle(620), c.due) << c.what;
  }
}

}  // namespace
}  // namespace krv::input
