// The ride test program against the real KrvMotion on a private bus with the recording
// driver: it attaches the motion server, moves every axis to both ends of its range one
// at a time without outrunning the loop's speed limit, settles and detaches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/settings.h"
#include "motion/client/motion_client.h"
#include "motion/server/tests/bus_world.h"
#include "platform/process.h"

namespace krv {
namespace {

using motion::testing::MotionBusWorld;

const double kRange[6] = {0.028194, 0.026162, 0.039116, 0.19146261894379055, 0.1752310569002422, 0.11711};

int runRideTest(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KRV_RIDETEST_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  auto child = platform::ChildProcess::start(argv, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return -1;
  auto code = child->wait(120000);
  EXPECT_TRUE(code) << "the ride test did not end";
  if (!code) {
    platform::terminateProcess(child->pid());
    child->wait();
    return -1;
  }
  return *code;
}

TEST(RideTest, AttachesMovesEachAxisThroughItsRangeSettlesAndDetaches) {
  // The fastest loop the settings allow, so the whole test takes seconds.
  MotionBusWorld w([](testkit::TestWorld&) {
    writeText(kRootKey, "MotionVelMax", "0.010000");
    writeText(kRootKey, "MotionAccMax", "0.001000");
  });
  ASSERT_TRUE(w.busOk());
  ASSERT_EQ(runRideTest({"-test"}), 0);

  std::vector<std::string> order;
  auto readOrder = [&] {
    order.clear();
    for (auto& c : w.calls())
      if (c.what != "update" && (order.empty() || order.back() != c.what)) order.push_back(c.what);
    return !order.empty() && order.back() == "close";
  };
  // Detach answers at once; the server settles and closes the driver after it.
  motion::testing::eventually(readOrder);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), "init");
  EXPECT_EQ(order.back(), "close") << "detached at the end";
  EXPECT_EQ(order[order.size() - 2], "settle") << "settled before detaching";

  const auto updates = w.updates();
  ASSERT_GT(updates.size(), 100u);
  double top[6] = {}, bottom[6] = {};
  double fastest = 0;
  for (size_t i = 0; i < updates.size(); ++i) {
    int moving = 0;
    for (int a = 0; a < 6; ++a) {
      const double share = updates[i].pose[a] / kRange[a];
      moving += std::fabs(share) > 1e-3;
      top[a] = std::max(top[a], share);
      bottom[a] = std::min(bottom[a], share);
      if (i > 0 && updates[i].tick > updates[i - 1].tick) {
        const double step = std::fabs(share - updates[i - 1].pose[a] / kRange[a]);
        fastest = std::max(fastest, step / double(updates[i].tick - updates[i - 1].tick));
      }
    }
    EXPECT_LE(moving, 1) << "update " << i;
  }
  for (int a = 0; a < 6; ++a) {
    EXPECT_GT(top[a], 0.95) << "axis " << a;
    EXPECT_LT(bottom[a], -0.95) << "axis " << a;
  }
  // Half the speed limit by plan; the send times' jitter may show a little more, never
  // the limit itself.
  EXPECT_LT(fastest, 0.010);
  motion::MotionClient client;
  EXPECT_FALSE(client.ServiceGetStatus().attached);
  EXPECT_EQ(client.ServiceGetStatus().appName, "RideTest");
}

TEST(RideTest, WithoutTheTestOptionItExplainsItselfAndMovesNothing) {
  testkit::TestWorld world;
  EXPECT_EQ(runRideTest({}), 2);
  EXPECT_EQ(runRideTest({"--bogus"}), 2);
  EXPECT_EQ(runRideTest({"--help"}), 0);
  EXPECT_EQ(runRideTest({"--version"}), 0);
}

TEST(RideTest, WithoutAMotionServerItSaysSo) {
  testkit::TestWorld world;  // no bus
  EXPECT_EQ(runRideTest({"-test"}), 3);
}

}  // namespace
}  // namespace krv
