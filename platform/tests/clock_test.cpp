/*
 * Checks a clock that moves only when told to, the conversion of seconds since 1970 to calendar
 * fields, and the system clock. The first two are compared with exact values; the system clock can
 * only be held to bounds.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

using krv::platform::civilFromSeconds;
using krv::platform::ManualClock;

TEST(ManualClock, TickAndWallTimeMoveOnlyWhenAdvanced) {
  ManualClock clock(1'000'000'000u, 5000u);
  EXPECT_EQ(clock.tickMs(), 5000u);
  EXPECT_EQ(clock.secondsSince1970(), 1'000'000'000u);
  clock.advanceMs(1500);
  EXPECT_EQ(clock.tickMs(), 6500u);
  // Of the 1500 ms one whole second shows; the other 500 must be kept, so that the next 500
  // complete a second.
  EXPECT_EQ(clock.secondsSince1970(), 1'000'000'001u);
  clock.advanceMs(500);
  EXPECT_EQ(clock.secondsSince1970(), 1'000'000'002u);
}

TEST(ManualClock, TickWrapsAt32Bits) {
  ManualClock clock(0, 0xFFFFFF00u);
  clock.advanceMs(0x200);
  // 0xFFFFFF00 + 0x200 is 0x100000100, of which 32 bits keep 0x100.
  EXPECT_EQ(clock.tickMs(), 0x100u);
}

TEST(ManualClock, ListenersSeeEveryAdvanceAndCanBeRemoved) {
  ManualClock clock;
  int calls = 0;
  int id = clock.addListener([&](int64_t) { ++calls; });
  clock.advanceMs(10);
  clock.advanceMs(10);
  clock.removeListener(id);
  clock.advanceMs(10);
  EXPECT_EQ(calls, 2);
}

TEST(ManualClock, LocalTimeUsesTheGivenOffset) {
  ManualClock clock(0);
  clock.setUtcOffsetSeconds(3600);
  auto lt = clock.localNow();
  EXPECT_EQ(lt.hour, 1);
  EXPECT_EQ(lt.year, 1970);
}

TEST(CivilCalendar, KnownDates) {
  // Weekdays count from Sunday as 0 and yearDay from 0, so 29 February is 31 + 28 = 59. The -1
  // case needs division that rounds down, not toward zero.
  struct Case {
    int64_t seconds;
    int year, month, day, hour, minute, second, weekday, yearDay;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},        // leap day of a century leap year
      {1700000000, 2023, 11, 14, 22, 13, 20, 2, 317},
      {4102444799, 2099, 12, 31, 23, 59, 59, 4, 364},
      {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
  };
  for (auto& c : cases) {
    auto lt = civilFromSeconds(c.seconds);
    EXPECT_EQ(lt.year, c.year) << c.seconds;
    EXPECT_EQ(lt.month, c.month) << c.seconds;
    EXPECT_EQ(lt.day, c.day) << c.seconds;
    EXPECT_EQ(lt.hour, c.hour) << c.seconds;
    EXPECT_EQ(lt.minute, c.minute) << c.seconds;
    EXPECT_EQ(lt.second, c.second) << c.seconds;
    EXPECT_EQ(lt.weekday, c.weekday) << c.seconds;
    EXPECT_EQ(lt.yearDay, c.yearDay) << c.seconds;
  }
}

TEST(SystemClock, AgreesWithItselfAndMovesForward) {
  auto& clock = krv::platform::systemClock();
  uint32_t a = clock.tickMs();
  uint32_t b = clock.tickMs();
  // The unsigned difference stays right even if the tick wraps between the two readings.
  EXPECT_LE(uint32_t(b - a), 1000u);
  EXPECT_GT(clock.secondsSince1970(), 1'600'000'000u);
}
