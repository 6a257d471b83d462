// Effect files, the player and its direction transform, and the tuning run name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "motion/server/effect_file.h"
#include "motion/server/effect_player.h"
#include "motion/server/tests/motion_fixture.h"
#include "motion/server/tuning_run_name.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::motion {
namespace {

namespace fs = std::filesystem;

// The bool result of loadEffectFile is dropped here, so callers judge a load by its frame count
// alone. Each call parses into a fresh Effect, which keeps the frames of one case out of the next.
Effect load(const testkit::TestWorld& world, const std::string& text) {
  const std::string path = world.path("effect.txt");
  testkit::writeFile(path, text);
  Effect e;
  loadEffectFile(path, e);
  return e;
}

TEST(EffectFile, ALineOfSevenNumbersIsOneFrameInMetresAndTheFilesDegrees) {
  testkit::TestWorld world;
  // The first of the seven numbers is ignored and the other six fill the frame. The 1 is in inches
  // and becomes 0.0254 m in slot 0; the 10 is in degrees and becomes 10 * 0.0175 = 0.175 in slot
  // 5.
  Effect e = load(world, "0, 1, 0, 0, 0, 0, 10\n");
  ASSERT_EQ(e.frames.size(), 1u);
  const EffectFrame expected = {0.0254f, 0, 0, 0, 0, 0.175f};
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(e.frames[0][i], expected[i]) << i;
  EXPECT_EQ(e.frames[0][5], 10.0f * 0.0175f) << "0.0175 per degree, not pi/180";
}

TEST(EffectFile, ReadingStopsAtTheFirstLineThatIsNotSevenNumbers) {
  testkit::TestWorld world;
  struct Case {
    const char* text;
    size_t frames;
  };
  // The expected count is the number of good lines before the first bad one. In the third row two
  // lines with carriage returns count, "the end" stops the reading, and the well-formed line
  // starting with 8 is not reached.
  const Case cases[] = {
      {"", 0},
      {"\n\n", 0},
      {"0,1,2,3,4,5,6\r\n1, 2, 3, 4, 5, 6, 7\r\nthe end\n8,1,1,1,1,1,1\n", 2},
      {"0, 1, 2, 3, 4, 5\n", 0},                      // six numbers
      {"0, 1, 2, 3, 4, 5, 6 1, 2, 3, 4, 5, 6, 7", 2},  // line ends count as blanks
      {"0, 1, 2, 3, 4, 5, 6\n1, 2, 3, 4, 5, 6, 7", 2}, // no final line feed
      {"0, 1, 2, 3, 4, 5, 6\n1, 2, 3, 4.", 1},       // truncated
      {"0, 1, 2, 3, 4, 5, 6\n1, 2, nan, 4, 5, 6, 7\n", 1},
      {"0, 1, 2, 3, 4, 5, 6\n1, 2, 3, inf, 5, 6, 7\n", 1},
      {"0, 1, 2, 3, 4, 5, 6\n1, 2, 3, 4, 1e39, 6, 7\n", 1},  // beyond a float
      {"nan, 1, 2, 3, 4, 5, 6\n", 1},                       // the ignored number may be anything
      {"0 , 1, 2, 3, 4, 5, 6\n", 0},                        // a blank before the comma
      {"\x7f\x45\x4c\x46\x02\x01\x01\x00\xff\xfe", 0},
  };
  for (const Case& c : cases) {
    Effect e = load(world, c.text);
    EXPECT_EQ(e.frames.size(), c.frames) << "\"" << c.text << "\"";
  }
}

TEST(EffectFile, MissingFilesFoldersAndBinaryGarbageLoadNothing) {
  testkit::TestWorld world;
  Effect e;
  EXPECT_FALSE(loadEffectFile(world.path("absent.txt"), e));
  EXPECT_FALSE(loadEffectFile(world.dir(), e));
  EXPECT_FALSE(loadEffectFile("/dev/zero", e)) << "a device is not read";
  // Opening a pipe for reading blocks until a writer appears, so a loader that simply opened it
  // would hang this test instead of failing it.
  const std::string fifo = world.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(loadEffectFile(fifo, e)) << "a pipe with no writer must not keep the server waiting";
  std::string garbage(4096, '\0');
  // A fixed formula gives the same bytes on every run, starting 7, 138, 13. As 131 is odd, all 256
  // byte values occur before the pattern repeats.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) & 0xFF);
  testkit::writeFile(world.path("garbage.bin"), garbage);
  EXPECT_FALSE(loadEffectFile(world.path("garbage.bin"), e));
  // The same Effect went through all the failed loads above, so this one check shows that none of
  // them left a frame behind.
  EXPECT_TRUE(e.frames.empty());
}

TEST(EffectFile, AMillionLinesLoadEveryFrame) {
  testkit::TestWorld world;
  std::string text;
  // Each line is 20 characters long, so a million of them fill the reserved 20,000,000 exactly and
  // the string does not grow in the loop.
  text.reserve(20'000'000);
  for (int i = 0; i < 1'000'000; ++i) text += "1, 1, 2, 3, 4, 5, 6\n";
  testkit::writeFile(world.path("big.txt"), text);
  Effect e;
  ASSERT_TRUE(loadEffectFile(world.path("big.txt"), e));
  EXPECT_EQ(e.frames.size(), 1'000'000u);
}

TEST(EffectFile, LoadEffectReportsInvalidDataWithItsDebugLine) {
  testkit::TestWorld world;
  platform::ManualClock clock;
  MotionObject motion(clock);
  testkit::writeFile(world.path("empty.txt"), "");
  platform::DebugCapture log;
  // The 5 is neither the failure value nor a handle given out below, so finding -1 afterwards
  // proves the failed load wrote to the output.
  int32_t handle = 5;
  motion.LoadEffect(world.path("empty.txt"), &handle);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(motion.LastError(), KM_INVALID_EFFECT_DATA);
  EXPECT_TRUE(log.contains("LoadEffect(" + world.path("empty.txt") + "): KM_INVALID_EFFECT_DATA"));
  // The read of LastError above also cleared it, so the code checked next can only come from this
  // second failing load.
  motion.LoadEffect(world.path("absent.txt"), nullptr);  // the handle output may be absent
  EXPECT_EQ(motion.LastError(), KM_INVALID_EFFECT_DATA);
  EXPECT_EQ(motion.effectCount(), 0u);
  testkit::writeFile(world.path("good.txt"), "0, 1, 0, 0, 0, 0, 0\n");
  motion.LoadEffect(world.path("good.txt"), &handle);
  EXPECT_EQ(handle, 0);
  // Loading the same file again makes a second effect with its own handle; files are not matched
  // against those loaded before. The two failed loads took no handle, which is why the first good
  // file got 0.
  motion.LoadEffect(world.path("good.txt"), &handle);
  EXPECT_EQ(handle, 1) << "handles count up in load order";
}

// Each server start takes the next handle generation; the 15 bits go round to 1, so a
// handle stays positive and never starts at 0 again.
TEST(EffectHandles, EachServerStartTakesTheNextGenerationAndItGoesRoundToOne) {
  struct Case {
    uint32_t stored;
    int32_t base;
  };
  // The base is the stored generation plus one, shifted left by 16: 41 gives 42 << 16. 0x7FFE
  // gives 0x7FFF << 16, still positive in 32 bits; one more would set the sign bit, so 0x7FFF goes
  // to 1, and so does a stored value wider than 15 bits.
  const Case cases[] = {{0, 1 << 16}, {1, 2 << 16}, {41, 42 << 16}, {0x7FFE, 0x7FFF << 16}, {0x7FFF, 1 << 16},
                        {0xFFFFFFFFu, 1 << 16}};
  for (const Case& c : cases) {
    testkit::TestWorld world;
    // The row with 0 writes nothing, so it covers the very first start, when the setting does not
    // exist yet.
    if (c.stored) writeDword(kRootKey, "EffectHandleGeneration", c.stored);
    EXPECT_EQ(nextEffectHandleBase(), c.base) << "stored " << c.stored;
    // The generation just taken is written back at once, so the next start counts on from it.
    EXPECT_EQ(readDword(kRootKey, "EffectHandleGeneration", 0), uint32_t(c.base) >> 16);
  }
  testkit::TestWorld world;
  platform::ManualClock clock;
  // A handle is the base plus the index in load order. With base 3 << 16 the first effect is
  // 196608, and the bare index 0 must be refused.
  MotionObject motion(clock, 3 << 16);
  testkit::writeFile(world.path("good.txt"), "0, 1, 0, 0, 0, 0, 0\n");
  int32_t handle = -1;
  motion.LoadEffect(world.path("good.txt"), &handle);
  EXPECT_EQ(handle, 3 << 16);
  motion.PlayEffect(0, 0, 0);
  EXPECT_EQ(motion.LastError(), KM_INVALID_EFFECT_HANDLE) << "an index without the base";
  motion.PlayEffect(handle, 0, 0);
  EXPECT_EQ(motion.LastError(), KM_SUCCESS);
}

// The direction transform, with the constants' boundaries.
TEST(EffectDirection, EachQuarterAndAboveAndBelowTurnTheFrame) {
  const EffectFrame f = {1, 2, 3, 4, 5, 6};
  // The transform takes radians, and this is the true pi/180, unlike the 0.0175 used when reading
  // files.
  const float deg = float(0.017453292519943295);
  struct Case {
    float azimuth, elevation;
    EffectFrame expected;
  };
  // The six inputs all differ, so each expected value shows which input landed there and with what
  // sign. At 90 degrees x takes -y and y takes x, the angles follow the same pattern (-5, 4), and
  // z and yaw stay. From above, x takes z and z takes -x. 330 degrees lies past the last boundary
  // and counts as the first quarter again.
  const Case cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6}},
      {-90 * deg, 0, {1, 2, 3, 4, 5, 6}},  // azimuths are not normalised
      {90 * deg, 0, {-2, 1, 3, -5, 4, 6}},
      {180 * deg, 0, {-1, -2, 3, -4, -5, 6}},
      {270 * deg, 0, {2, -1, 3, 5, -4, 6}},
      {330 * deg, 0, {1, 2, 3, 4, 5, 6}},
      {0, 90 * deg, {3, 2, -1, 6, 5, -4}},   // from above
      {0, -90 * deg, {-3, 2, 1, -6, 5, 4}},  // from below
      {180 * deg, 90 * deg, {3, 2, -1, 6, 5, -4}},  // elevation wins
      {kQuarterPi, 0, {-2, 1, 3, -5, 4, 6}},  // pi/4 belongs to the next quarter
      {0, kQuarterPi, {1, 2, 3, 4, 5, 6}},    // elevation must pass pi/4
  };
  for (const Case& c : cases) {
    EffectFrame t = transformFrame(f, c.azimuth, c.elevation, 1.0f);
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(t[i], c.expected[i]) << "azimuth " << c.azimuth << " elevation " << c.elevation << " value " << i;
  }
  EffectFrame half = transformFrame(f, 0, 0, 0.5f);
  EXPECT_EQ(half[5], 3.0f);
}

// The clock is declared before the player because the player is constructed with it and must be
// destroyed first. The callback holds this object's address, so a PlayerWorld must stay where it
// was made.
struct PlayerWorld {
  platform::ManualClock clock;
  int ticks = 0;
  EffectPlayer player{clock, [this] { ++ticks; }};
  Effect effect{{{0.1f, 0, 0, 0, 0, 0}, {0.2f, 0, 0, 0, 0, 0}, {0.3f, 0, 0, 0, 0, 0}}};
};

TEST(EffectPlayer, PlaysOneFramePerThirtyThreeMillisecondsThenStopsWithOneMoreTick) {
  PlayerWorld w;
  w.player.start(&w.effect);
  EXPECT_EQ(w.player.current().interval, 33);
  EXPECT_EQ(w.player.current().frame[0], 0.0f) << "nothing before the first tick";
  w.clock.advanceMs(32);
  EXPECT_EQ(w.ticks, 0);
  w.clock.advanceMs(1);
  EXPECT_EQ(w.player.current().frame[0], 0.1f);
  // Both ticks, at 66 and 99 ms, run inside this one advance, so the third frame is current and
  // the count goes from 1 to 3.
  w.clock.advanceMs(66);
  EXPECT_EQ(w.player.current().frame[0], 0.3f);
  EXPECT_EQ(w.ticks, 3);
  w.clock.advanceMs(33);
  EXPECT_EQ(w.ticks, 4) << "the tick that ends the effect still calls back";
  EffectPlayer::Current c = w.player.current();
  EXPECT_FALSE(c.playing);
  EXPECT_EQ(c.interval, 0);
  EXPECT_EQ(c.frame[0], 0.0f);
  w.clock.advanceMs(330);
  EXPECT_EQ(w.ticks, 4);
}

TEST(EffectPlayer, ALoopingPlayerStartsOverAndStopKeepsOnlyTheScale) {
  PlayerWorld w;
  w.player.setScale(0.5f);
  w.player.start(&w.effect);
  w.player.setLoop(true);
  w.player.setDirection(3.14159f, 0);
  // Three frames and four ticks: the fourth wraps to frame 0, whose 0.1 is halved by the scale and
  // negated by the half turn, giving -0.05. Without the loop flag the fourth tick ends the effect,
  // as the second run below shows.
  w.clock.advanceMs(33 * 4);
  EXPECT_FLOAT_EQ(w.player.current().frame[0], -0.05f) << "frame 0 again, turned and halved";
  w.player.stop();
  w.player.start(&w.effect);
  w.clock.advanceMs(33 * 4);
  EXPECT_FALSE(w.player.playing()) << "stop cleared the loop flag";
  EXPECT_EQ(w.player.scale(), 0.5f);
  w.player.start(&w.effect);
  w.clock.advanceMs(33);
  EXPECT_FLOAT_EQ(w.player.current().frame[0], 0.05f) << "stop cleared the direction, kept the scale";
}

// The tuning run name.
TEST(TuningRunName, APlatformTypeWithoutItsOwnFileUsesTheDefault) {
  testkit::TestWorld world;
  writeDword(kRootKey, "MotionType", 2);
  // An empty file is enough, since the choice of name depends on the file's existence and not its
  // contents.
  testkit::writeFile(world.root() + "/krvmo.in", "");
  EXPECT_EQ(tuningRunName(), world.root() + "/krvmo");
  testkit::writeFile(world.root() + "/krvmo2.in", "");
  EXPECT_EQ(tuningRunName(), world.root() + "/krvmo2");
  writeDword(kRootKey, "MotionType", 0xFFFFFFFFu);  // printed as a signed number
  testkit::writeFile(world.root() + "/krvmo-1.in", "");
  EXPECT_EQ(tuningRunName(), world.root() + "/krvmo-1");
}

TEST(TuningRunName, MotionTuneIsTheRunNameWhateverTheType) {
  testkit::TestWorld world;
  writeDword(kRootKey, "MotionType", 2);
  testkit::writeFile(world.root() + "/krvmo2.in", "");
  // No special.in is written, yet the name comes back as it is: a configured run name is not
  // checked against the disk.
  writeText(kRootKey, "motionTune", world.path("special"));
  EXPECT_EQ(tuningRunName(), world.path("special"));
  writeText(kRootKey, "motionTune", "C:\\Korvane\\tunes\\calm");
  EXPECT_EQ(tuningRunName(), world.root() + "/tunes/calm") << "a stored drive path is mapped";
}

using TuningAttach = testing::MotionFixture;

TEST_F(TuningAttach, TheWashoutReadsMotionTuneDotIn) {
  // With the default file moved away and no krvmo2.in present, the washout can only start if
  // motionTune is followed.
  fs::rename(world.root() + "/krvmo.in", world.path("mine.in"));
  writeText(kRootKey, "motionTune", world.path("mine"));
  writeDword(kRootKey, "MotionType", 2);
  motion->Attach("jet", 0, 0);
  EXPECT_TRUE(motion->ServiceGetStatus().washoutOn);
  EXPECT_TRUE(fs::exists(world.path("mine.out"))) << "the engine's echo sits beside the run";
}

}  // namespace
}  // namespace krv::motion
