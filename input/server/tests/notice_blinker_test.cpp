/*
 * Drives NoticeBlinker with made-up times in 100 ms steps and checks the show and hide messages it
 * broadcasts. Time is an argument of feed(), so a minute of blinking is tested without waiting.
 * FakeEffects keeps the broadcasts in order, and lParam tells showing (1) from hiding (0).
 */
#include "input/server/notice_blinker.h"

#include <gtest/gtest.h>

#include "input/server/tests/fakes.h"

namespace krv::input {
namespace {

// Feeds the notice every 100 ms and returns the times (ms) at which it was shown or hidden.
std::vector<std::pair<uint32_t, int32_t>> run(int32_t notice, uint32_t limit, uint32_t durationMs) {
  testing::FakeEffects effects;
  NoticeBlinker blinker(effects);
  std::vector<std::pair<uint32_t, int32_t>> changes;
  for (uint32_t t = 0; t <= durationMs; t += 100) {
    // One feed may add no broadcast or several; the ones past the old size belong to time t.
    size_t before = effects.broadcasts.size();
    blinker.feed(notice, limit, t);
    for (size_t i = before; i < effects.broadcasts.size(); ++i) changes.emplace_back(t, effects.broadcasts[i].lParam);
  }
  return changes;
}

TEST(NoticeBlinker, NoticeShowsSteadilyFor5SecondsThenBlinksOneSecondOnHalfASecondOff) {
  auto changes = run(2, 0, 9000);
  // Stops here when there are too few changes, because the lines below index into the list.
  ASSERT_GE(changes.size(), 5u);
  EXPECT_EQ(changes[0], std::make_pair(0u, 1));
  EXPECT_EQ(changes[1].second, 0);
  // Changes can only be seen at a feed, hence the tolerance of one 100 ms step.
  EXPECT_NEAR(changes[1].first, 5000, 100);
  EXPECT_NEAR(changes[2].first - changes[1].first, 500, 100);
  EXPECT_EQ(changes[2].second, 1);
  EXPECT_NEAR(changes[3].first - changes[2].first, 1000, 100);
}

TEST(NoticeBlinker, NoticeWithALimitGoesAwayAndStaysAway) {
  auto changes = run(1, 30000, 60000);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().second, 0);
  // The 30 s limit plus one feed step. The feeds go on to 60 s, so a notice that came back would
  // be a later last change.
  EXPECT_LE(changes.back().first, 30100u);
}

TEST(NoticeBlinker, NoNoticeHidesTheShownOne) {
  testing::FakeEffects effects;
  NoticeBlinker blinker(effects);
  blinker.feed(1, 0, 0);
  blinker.feed(0, 0, 100);
  ASSERT_EQ(effects.broadcasts.size(), 2u);
  EXPECT_EQ(effects.broadcasts[1].message, "KRV_MESSAGE");
  EXPECT_EQ(effects.broadcasts[1].wParam, 1u);
  EXPECT_EQ(effects.broadcasts[1].lParam, 0);
  EXPECT_EQ(blinker.shown(), 0);
}

}  // namespace
}  // namespace krv::input
