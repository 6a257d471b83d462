// krvctl motion against the real KrvMotion on a private bus with the recording driver.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/testing/test_files.h"
#include "motion/client/motion_client.h"
#include "motion/server/tests/bus_world.h"

namespace krv::motion {
namespace {

using testing::MotionBusWorld;

// Runs the krvctl binary as a child process in the test world's directory and checks its exit
// status, standard output and standard error, which are captured apart. Tests that need a server
// build a MotionBusWorld and assert its bus first. What the server did is then read from the
// world's recorded updates and calls as well as from krvctl's text. Attachment and pose live in
// the server, so they carry over from one krvctl run to the next and the order of runs within a
// test matters.
testkit::ProgramRun krvctl(testkit::TestWorld& world, const std::vector<std::string>& args) {
  return testkit::runProgram(KRVCTL_PATH, args, world.dir(), world.dir());
}

TEST(KrvctlMotion, AttachPoseAndStatusMoveAndShowThePlatform) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  testkit::ProgramRun before = krvctl(w.world(), {"motion", "status"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("attached:    no: the platform follows no game's calls"), std::string::npos) << before.out;

  // A pose sent before any attach still exits with 0, so the message on standard error is what
  // tells the caller.
  testkit::ProgramRun detachedPose = krvctl(w.world(), {"motion", "pose", "0", "0", "0.01", "0", "0", "0"});
  EXPECT_EQ(detachedPose.status, 0);
  EXPECT_NE(detachedPose.err.find("not attached"), std::string::npos) << detachedPose.err;

  testkit::ProgramRun attach = krvctl(w.world(), {"motion", "attach", "jet"});
  EXPECT_EQ(attach.status, 0) << attach.err;
  EXPECT_NE(attach.out.find("driver open, washout running"), std::string::npos) << attach.out;

  testkit::ProgramRun pose = krvctl(w.world(), {"motion", "pose", "-0.01", "0", "0.02", "-0.1", "0", "0.05"});
  EXPECT_EQ(pose.status, 0) << pose.err;
  EXPECT_NE(pose.out.find("x=-0.0100 y=+0.0000 z=+0.0200 roll=-0.1000"), std::string::npos) << pose.out;
  // Asserted, not expected, because back() on an empty list is undefined. Index 3 is the fourth
  // number of the pose command, the roll of -0.1.
  ASSERT_FALSE(w.updates().empty());
  EXPECT_NEAR(w.updates().back().pose[3], -0.1, 1e-6);

  testkit::ProgramRun status = krvctl(w.world(), {"motion", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("attached:    \"jet\""), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("motion_recorder.so (open)"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("washout:     running"), std::string::npos) << status.out;
  // Feedback repeats the six commanded numbers in the same order, rounded to three decimals with a
  // sign: -0.01 shows as -0.010 and 0 as +0.000.
  EXPECT_NE(status.out.find("feedback:    -0.010 +0.000 +0.020 -0.100 +0.000 +0.050"), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("last error:  0 (KM_SUCCESS)"), std::string::npos) << status.out;

  testkit::ProgramRun watch = krvctl(w.world(), {"motion", "watch", "1"});
  EXPECT_EQ(watch.status, 0);
  EXPECT_NE(watch.out.find("command x=-0.0100"), std::string::npos) << watch.out;
  EXPECT_NE(watch.out.find("feedback -0.010"), std::string::npos) << watch.out;

  testkit::ProgramRun settle = krvctl(w.world(), {"motion", "settle"});
  EXPECT_EQ(settle.status, 0);
  bool settled = false;
  for (auto& c : w.calls()) settled = settled || c.what == "settle";
  EXPECT_TRUE(settled);
}

// A game's refused call leaves a code it reads later; a look at the status leaves it there.
TEST(KrvctlMotion, StatusLeavesTheLastErrorForTheGame) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  MotionClient game;
  game.SetWashout(0, 0, 0, 0, 0, 0, 0, 0, 0);  // not attached: no washout
  testkit::ProgramRun r = krvctl(w.world(), {"motion", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("last error:  " + std::to_string(KM_WASHOUT_NOT_ENABLED)), std::string::npos) << r.out;
  // Read after the status run and through the game's own client: had krvctl's look consumed the
  // code, this would no longer match.
  EXPECT_EQ(game.GetLastError(), KM_WASHOUT_NOT_ENABLED);
}

TEST(KrvctlMotion, EffectLoadsAFileRelativeToTheCallerAndPlaysIt) {
  MotionBusWorld w;
  ASSERT_TRUE(w.busOk());
  std::string frames;
  // Forty lines from "0, 1, 0, 0, 0, 0, 0" to "39, 1, 0, 0, 0, 0, 0": a running number, then six
  // values of which the first is 1 throughout.
  for (int i = 0; i < 40; ++i) frames += std::to_string(i) + ", 1, 0, 0, 0, 0, 0\n";
  testkit::writeFile(w.world().path("shake.txt"), frames);
  testkit::writeFile(w.world().path("bad.txt"), "not an effect\n");
  ASSERT_EQ(krvctl(w.world(), {"motion", "attach"}).status, 0);
  testkit::ProgramRun play = krvctl(w.world(), {"motion", "effect", "shake.txt", "180", "0"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_NE(play.out.find("effect 65536 playing from azimuth 180"), std::string::npos) << play.out;
  // Playback may still be under way when krvctl returns, so the updates are polled, and all of
  // them are searched because later poses may follow the match. The 1 in the file arrives as
  // 0.0254 on the first axis, and azimuth 180 turns its sign, so -0.0254 + 0.0254 gives 0.
  ASSERT_TRUE(testing::eventually([&] {
    for (auto& u : w.updates())
      if (std::fabs(u.pose[0] + 0.0254) < 1e-6) return true;
    return false;
  })) << "the effect came from behind";
  testkit::ProgramRun bad = krvctl(w.world(), {"motion", "effect", "bad.txt"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("KM_INVALID_EFFECT_DATA"), std::string::npos) << bad.err;
  // A file that is not there is named as such, not as one without valid frames.
  testkit::ProgramRun missing = krvctl(w.world(), {"motion", "effect", "missing.txt"});
  // A file that cannot be opened gives 2, while bad.txt, which is readable but refused for its
  // content, gives 1.
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.txt: cannot be read: No such file or directory"), std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.err.find("no valid effect frames"), std::string::npos) << missing.err;
}

TEST(KrvctlMotion, BadArgumentsGiveTheUsageAndStatusTwo) {
  testkit::TestWorld world;
  // No server runs in this world, so status 2 instead of 3 shows that arguments are checked before
  // the bus is tried. The cases cover a missing subcommand, too few numbers, a sixth value that is
  // no number, one angle without the other, a negative count and an unknown subcommand.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"motion"}, {"motion", "pose", "1", "2"}, {"motion", "pose", "1", "2", "3", "4", "5", "x"},
           {"motion", "effect", "f", "90"}, {"motion", "watch", "-3"}, {"motion", "dance"}}) {
    testkit::ProgramRun r = krvctl(world, args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("usage: krvctl motion"), std::string::npos) << r.err;
  }
  // A negative count is named with the range a person can read.
  testkit::ProgramRun negative = krvctl(world, {"motion", "watch", "-3"});
  EXPECT_NE(negative.err.find("count: Value -3 not in range 0 to 1000000000"), std::string::npos) << negative.err;
  // These digits begin the largest double written out in full, which must not appear as the upper
  // limit.
  EXPECT_EQ(negative.err.find("17976931348623157"), std::string::npos) << negative.err;
  testkit::ProgramRun help = krvctl(world, {"--help"});
  EXPECT_EQ(help.status, 0);
  // Help that was asked for goes to standard output with status 0, unlike the usage after a
  // mistake, which goes to standard error with 2.
  EXPECT_NE(help.out.find("usage: krvctl input"), std::string::npos);
}

TEST(KrvctlMotion, UnreachableServerGivesAClearMessage) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  testkit::ProgramRun r = krvctl(world, {"motion", "status"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("the motion server cannot be reached"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace krv::motion
