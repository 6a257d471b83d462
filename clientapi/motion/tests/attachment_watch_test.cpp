/*
 * Drives the watch with made-up time points and a counting lookup, so no sleeping and no server
 * are needed. One watch goes through a no, a late attach and a reset, each step relying on the
 * state before it.
 */
#include "clientapi/motion/attachment_watch.h"

#include <gtest/gtest.h>

#include "platform/debug_out.h"

namespace krv::clientapi {
namespace {

using namespace std::chrono_literals;
using Clock = AttachmentWatch::Clock;

TEST(AttachmentWatch, ANoIsSaidOnceAndAskedAgainOnlyAfterTheRecheckInterval) {
  platform::DebugCapture capture;
  AttachmentWatch watch(1000ms);
  int lookups = 0;
  bool serverSays = false;
  auto ask = [&] {
    ++lookups;
    return serverSays;
  };
  const Clock::time_point t0{};
  EXPECT_FALSE(watch.attached(ask, t0));
  EXPECT_FALSE(watch.attached(ask, t0 + 999ms));
  EXPECT_EQ(lookups, 1) << "within the interval the last answer stands";
  // Exactly 1000 ms is no longer less than the interval, so the lookup runs.
  EXPECT_FALSE(watch.attached(ask, t0 + 1000ms));
  EXPECT_EQ(lookups, 2);
  EXPECT_TRUE(capture.contains("not attached for this game"));
  serverSays = true;  // the start-up procedure attached it late
  // The second no restarted the interval at 1000 ms, so 2000 ms is the earliest next lookup.
  EXPECT_TRUE(watch.attached(ask, t0 + 2000ms));
  EXPECT_TRUE(capture.contains("attached now"));
  EXPECT_TRUE(watch.attached(ask, t0 + 2001ms));
  EXPECT_TRUE(watch.attached(ask, t0 + 9000ms));
  EXPECT_EQ(lookups, 3) << "an attached object is not asked about again";
  watch.forget();
  serverSays = false;
  EXPECT_FALSE(watch.attached(ask, t0 + 9001ms)) << "a new connection asks at once";
  EXPECT_EQ(lookups, 4);
}

}  // namespace
}  // namespace krv::clientapi
