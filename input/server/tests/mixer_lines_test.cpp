// The input server's speaker, wave and CD lines found on the card's mixer by name, and
// the volume levels reaching the card through them.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/server/mixer_lines.h"
#include "input/server/volume/volume_control.h"
#include "platform/clock.h"
#include "platform/debug_out.h"
#include "platform/mixer.h"

namespace krv::input {
namespace {

// One sound card as the test sets it up. When opens is false the test returns before it looks at
// speaker, so those cases leave that name empty.
struct CardCase {
  const char* name;
  std::vector<const char*> controls;  // on the card, each with range 0..100
  bool opens;
  const char* speaker;  // the control that acts as the speaker line
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

// One test body runs once per card below; PrintTo makes a failure show the card's name instead of
// its raw bytes.
class MixerLinesOnCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(MixerLinesOnCards, SpeakerIsMasterElseSpeakerAndEveryLineIsNeeded) {
  const CardCase& c = GetParam();
  platform::FakeMixer card;
  // Each control starts at 50, so a 7, 8 or 9 read back later can only come from setRaw.
  for (const char* name : c.controls) card.addControl(name, 0, 100, 50);
  platform::DebugCapture log;
  MixerLines lines(card);
  // An assertion that stops the test: setting levels makes sense only after open() has found all
  // three lines.
  ASSERT_EQ(lines.open(), c.opens);
  if (!c.opens) {
    EXPECT_TRUE(log.contains("speaker, wave or CD control missing"));
    return;
  }
  // Three different values, so two lines mapped to each other's control would show up.
  lines.setRaw(MixerLine::Speaker, 7);
  lines.setRaw(MixerLine::Wave, 8);
  lines.setRaw(MixerLine::Cd, 9);
  EXPECT_EQ(card.level(c.speaker), 7);
  EXPECT_EQ(card.level("PCM"), 8);
  EXPECT_EQ(card.level("CD"), 9);
  lines.close();
  EXPECT_FALSE(card.isOpen());
}

// MasterWinsOverSpeaker lists Speaker first, so taking the first match in card order would fail.
// NoSpeaker has three controls too, which shows that the names count and not how many there are.
INSTANTIATE_TEST_SUITE_P(Cards, MixerLinesOnCards,
                         ::testing::Values(CardCase{"MasterPcmCd", {"Master", "PCM", "CD"}, true, "Master"},
                                           CardCase{"SpeakerInsteadOfMaster", {"Speaker", "PCM", "CD"}, true, "Speaker"},
                                           CardCase{"MasterWinsOverSpeaker", {"Speaker", "Master", "PCM", "CD"}, true,
                                                    "Master"},
                                           CardCase{"NoCd", {"Master", "PCM"}, false, ""},
                                           CardCase{"NoSpeaker", {"PCM", "CD", "Front"}, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MixerLines, NoCardLogsAndLeavesTheLevelsAlone) {
  platform::FakeMixer card(false);
  platform::DebugCapture log;
  MixerLines lines(card);
  EXPECT_FALSE(lines.open());
  EXPECT_TRUE(log.contains("KrvInput: Mixer: the default sound card has no mixer"));
}

// Follows one level through VolumeControl and MixerLines: 0.8 * 0.5 = 0.4, so the speaker gets 40
// % while wave and CD go to the top of their ranges.
TEST(MixerLines, AttractLevelReachesTheCardSpeakerThroughTheLines) {
  testkit::TestWorld world;
  writeText(kRootKey, "VolumeMaster", "0.800000");
  writeText(kRootKey, "VolumeAttract", "0.500000");
  platform::FakeMixer card;
  // Three different ranges show that each line is scaled by its own limits; CD starts at 10, so
  // its minimum has to be added in.
  card.addControl("Master", 0, 200, 0);
  card.addControl("PCM", 0, 31, 0);
  card.addControl("CD", 10, 20, 0);
  MixerLines lines(card);
  platform::ManualClock clock;
  VolumeControl volume(clock, lines);
  // Without this VolumeControl returns before it opens the mixer, and the levels would stay at 0.
  volume.setCabinetHardware(true);
  // The empty key leaves out the game's own volume factor.
  volume.setMode(KRVVOL_ATTRACT, "");
  EXPECT_EQ(card.level("Master"), 80);  // 40 % of 0..200
  EXPECT_EQ(card.level("PCM"), 31);
  EXPECT_EQ(card.level("CD"), 20);
  EXPECT_FALSE(card.isOpen()) << "the mixer is closed after each change";
}

}  // namespace
}  // namespace krv::input
