// The volume control page: the sample list and the sample that loops, the volume texts,
// the card's mixer levels (faked at the card), and, with the real input server on a
// private bus, the volume mode following the focus.
#include <unistd.h>

#include <filesystem>

#include "common/testing/test_files.h"
#include "console/pages/service/audio_mixer.h"
#include "console/pages/service/audio_page.h"
#include "console/shell/game_catalogue.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "console/pages/tree/tests/pages_world.h"
#include "platform/debug_out.h"
#include "platform/mixer.h"
#include "platform/sound.h"
#include "platform/tests/wave_builder.h"

namespace krv::console {
namespace {

namespace fs = std::filesystem;
using platform::testing::constantWave;
using testing::PagesWorld;

// The page's surroundings without an input server: the offline sound output and a card
// with front and surround controls.
class AudioPage : public PagesWorld {
 protected:
  platform::SoundOutput sound{platform::OfflineRendering{}};
  // Declared before the mixer, which is built on it and so must go first.
  platform::FakeMixer card;
  mixerDevice mixer{card};
  audioPage* page = nullptr;

  void SetUp() override {
    PagesWorld::SetUp();
    sound.start();
    // The numbers are the lowest, highest and starting level. Front at 30 of 0..100 reads as 30%,
    // and Surround at 200 of 0..200 as 100%.
    card.addControl("Master", 0, 100, 100);
    card.addControl("Front", 0, 100, 30);
    card.addControl("Surround", 0, 200, 200);
  }
  // The pages (and the mixer uses their items hold) go before the card does.
  void TearDown() override { stack.reset(); }
  // A game record with a demonstration sample under the install root.
  void addGame(const std::string& key, const std::string& name, bool withSample = true, int priority = 1) {
    const std::string k = std::string(kAppsKey) + "\\" + key;
    writeText(k.c_str(), "name", name);
    writeText(k.c_str(), "launchGame", "C:\\Games\\" + key + "\\" + key + ".exe");
    // A priority of 0 marks the game as switched off, and the page then leaves its sample out.
    writeDword(k.c_str(), "launchPriority", uint32_t(priority));
    // Without the "sample" value the game stays registered but gives the page nothing to play.
    if (!withSample) return;
    // The setting holds the cabinet's C: path while the file goes under the test's root, so
    // playingPath() equals samplePath() only if the page maps the one to the other.
    writeText(k.c_str(), "sample", "C:\\Games\\" + key + "\\demo.wav");
    fs::create_directories(world.root() + "/games/" + key);
    testkit::writeFile(samplePath(key), constantWave(22050, 2205, 1000));
  }
  std::string samplePath(const std::string& key) { return world.root() + "/games/" + key + "/demo.wav"; }
  // The root page lies underneath so that leaving the audio page has somewhere to return to. Each
  // call creates new pages, so a test can change a setting and open again; `page` then means the
  // newest one.
  void open() {
    menuPage* root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    page = stack->create<audioPage>(context, audioDevices{&sound, &mixer});
    stack->pushPage(root);
    stack->pushPage(page);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (int i = 0; i < page->itemCount(); ++i) out.push_back(page->item(i)->label());
    return out;
  }
  std::string value(const std::string& label) {
    menuItem* i = item(page, label);
    // The marker text makes a missing item show up as a failed comparison instead of a null
    // access.
    return i ? i->valueText() : "<no item>";
  }
};

TEST_F(AudioPage, OneGameWithASampleHasNoSampleChoiceAndLoopsThatSample) {
  addGame("tank", "Tank Battle");
  // Racer has no sample, which leaves one to play; the "Audio Sample" item appears only when there
  // is a choice.
  addGame("racer", "Racer", false);
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Game Volume", "Attract Amount"}));
  EXPECT_EQ(page->playingPath(), samplePath("tank"));
  ASSERT_TRUE(page->playingSound());
  EXPECT_TRUE(page->playingSound()->playing());
  EXPECT_TRUE(page->playingSound()->looping());
  EXPECT_EQ(page->playingSound()->controls().attenuation, 0) << "full volume, centred, at its own rate";
  EXPECT_EQ(page->playingSound()->controls().frequency, 22050u);
}

TEST_F(AudioPage, SeveralSamplesAreChosenByGameNameAndDisabledGamesAreLeftOut) {
  addGame("a-tank", "Tank Battle");
  // Lies between the two enabled games by key, so the step from Tank Battle straight to Racer
  // shows that it was skipped.
  addGame("b-off", "Switched Off", true, 0);
  addGame("c-racer", "Racer");
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Game Volume", "Attract Amount", "Audio Sample"}));
  ASSERT_EQ(page->samples().size(), 2u);
  // The first choice follows the keys, not the shown names: a-tank comes before c-racer, although
  // Racer sorts before Tank Battle.
  EXPECT_EQ(value("Audio Sample"), "Tank Battle");
  focus("Audio Sample");
  press(kSetButton);
  EXPECT_EQ(value("Audio Sample"), "Racer");
  EXPECT_EQ(page->playingPath(), samplePath("c-racer"));
  press(kSetButton);
  EXPECT_EQ(page->playingPath(), samplePath("a-tank")) << "wraps to the first";
}

TEST_F(AudioPage, WithoutAnyGameSampleThePagePlaysSampleWavFromTheWorkingDirectory) {
  addGame("racer", "Racer", false);
  const fs::path before = fs::current_path();
  // Both the file written next and the page's default sample are relative paths, so the directory
  // must be in place through open(). It is put back before the assertions, since a failed ASSERT
  // would return early and leave it changed for later tests.
  fs::current_path(world.dir());
  testkit::writeFile("sample.wav", constantWave(11025, 1000, 500));
  open();
  fs::current_path(before);
  EXPECT_EQ(page->playingPath(), kDefaultSample);
  ASSERT_TRUE(page->playingSound());
  EXPECT_EQ(page->playingSound()->controls().frequency, 11025u);
}

TEST_F(AudioPage, ASampleThatCannotBeLoadedIsReportedAndThePageStaysSilent) {
  addGame("tank", "Tank Battle");
  // Replaces the good wave that addGame wrote. The setting still names the file, so the page tries
  // to load it and fails.
  testkit::writeFile(samplePath("tank"), "RIFF garbage");
  // Must exist before open(), because the failure is logged while the page opens.
  platform::DebugCapture log;
  open();
  EXPECT_EQ(page->playingSound(), nullptr);
  EXPECT_TRUE(log.contains(platform::kWaveOpenFailed));
}

TEST_F(AudioPage, LeavingStopsTheSampleAndDropsTheItems) {
  addGame("tank", "Tank Battle");
  open();
  leaveTopPage();
  // The page object outlives its time on the stack, so it can still be asked about its sound and
  // items here.
  EXPECT_EQ(page->playingSound(), nullptr);
  EXPECT_EQ(page->itemCount(), 0);
  std::vector<int16_t> out(8);
  sound.render(out.data(), 4);
  EXPECT_EQ(out[0], 0) << "nothing plays after the page was left";
}

TEST_F(AudioPage, VolumesAreShownAsTruncatedPercent) {
  // Truncation must not expose rounding errors. 0.505 gives 50.5 and shows 50%, but 0.29 * 100 in
  // doubles is 28.999..., which a bare cast would show as 28% instead of 29%.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{nullptr, "50%"}, {"0.999000", "99%"}, {"0.505000", "50%"}, {"0.510000", "51%"},
               {"1.000000", "100%"}, {"0.000000", "0%"}, {"0.290000", "29%"}};
  for (const auto& c : cases) {
    // The null case has to come first: it needs a setting nobody has written yet, and each later
    // case overwrites the one before.
    if (c.stored) writeText(kRootKey, "VolumeMaster", c.stored);
    open();
    EXPECT_EQ(value("Game Volume"), c.shown) << (c.stored ? c.stored : "default");
    EXPECT_EQ(value("Attract Amount"), "50%");
  }
}

TEST_F(AudioPage, SteppingTheGameVolumeShowsEveryPercent) {
  open();
  focus("Game Volume");
  // Ten steps in a row catch a percent that sticks or is skipped. In doubles 0.57 * 100 and 0.58 *
  // 100 both fall just below the whole number, so plain truncation would go wrong inside this
  // range.
  for (int expected = 51; expected <= 60; ++expected) {
    press(kSetButton);
    EXPECT_EQ(value("Game Volume"), std::to_string(expected) + "%");
  }
}

TEST_F(AudioPage, ExtendedAccessAddsTheCardsChannelsWhichApplyAtOnce) {
  open();
  EXPECT_EQ(item(page, "Front Volume"), nullptr) << "only with extended access";
  // Access is looked at when the page builds its items, so the page is opened again to get the
  // channels.
  context.extendedAccess = true;
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Game Volume", "Attract Amount", "Front Volume",
                                                 "Surround Volume"}))
      << "the card has no low-frequency control";
  EXPECT_EQ(value("Front Volume"), "30%") << "the card's level is the default";
  EXPECT_EQ(value("Surround Volume"), "100%");
  EXPECT_EQ(readText(kMixerKey, "Front Volume", ""), "0.300000") << "stored when it was absent";
  // One use for each of the two channel items; the opening without extended access took none.
  EXPECT_EQ(mixer.uses(), 2);
  focus("Front Volume");
  press(kSetButton);
  EXPECT_EQ(value("Front Volume"), "31%");
  // One step is 0.01 of the control's range, so on 0..100 the card goes from 30 to 31 without the
  // page being left.
  EXPECT_EQ(card.level("Front"), 31);
  EXPECT_EQ(readText(kMixerKey, "Front Volume", ""), "0.310000");
}

TEST(MixerLevels, StoredLevelsAreReappliedAndTheMixerIsClosedAfterwards) {
  testkit::TestWorld world;
  platform::FakeMixer card;
  card.addControl("Front", -100, 100, 0);
  card.addControl("LFE", 0, 31, 0);
  card.addControl("Surround", 5, 5, 5);  // an empty range counts as no control
  // Levels are stored as a fraction of the control's range: -100 + 0.25 * 200 = -50.
  writeText(kMixerKey, "Front Volume", "0.250000");
  writeText(kMixerKey, "Lfe Volume", "2.000000");  // clamped to the card's top
  mixerDevice mixer(card);
  reapplyMixerLevels(mixer);
  EXPECT_EQ(card.level("Front"), -50);
  EXPECT_EQ(card.level("LFE"), 31);
  EXPECT_TRUE(card.writes("Surround").empty());
  // Every use taken while applying must be given back, since the card is closed once none is left.
  EXPECT_EQ(mixer.uses(), 0);
  EXPECT_FALSE(card.isOpen());
  EXPECT_EQ(card.opens(), 1) << "one opening shared by the channels";
}

TEST(MixerLevels, WithoutACardNothingIsAddedOrApplied) {
  testkit::TestWorld world;
  // False makes a card that is not there. Trying it must leave no use counted, which the last
  // check looks at.
  platform::FakeMixer card(false);
  mixerDevice mixer(card);
  menuPage scratch(nullptr, "scratch");
  addMixerItems(scratch, mixer);
  EXPECT_EQ(scratch.itemCount(), 0);
  EXPECT_EQ(mixer.uses(), 0);
}

// ------------------------------------------------------------------ with the input server

class AudioPageOnTheInputServer : public ::testing::Test {
 protected:
  std::unique_ptr<input::testing::BusWorld> cab;
  std::unique_ptr<input::InputClient> input;
  platform::ManualClock clock;
  OffscreenDisplay display;
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;
  consoleContext context;
  platform::SoundOutput sound{platform::OfflineRendering{}};
  audioPage* page = nullptr;

  void SetUp() override {
    // The server has to be running before the client is made, so the order in this function
    // matters.
    cab = std::make_unique<input::testing::BusWorld>();
    ASSERT_TRUE(cab->busOk());
    input = std::make_unique<input::InputClient>();
    context.input = input.get();
    sound.start();
    style = std::make_unique<menuStyle>(&display, cab->world().dir());
    stack = std::make_unique<menuStack>(*style, clock);
    menuPage* root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    // No mixer is passed, since these tests look only at the volume that the input server applies.
    page = stack->create<audioPage>(context, audioDevices{&sound, nullptr});
    // Only the root is pushed; the test pushes the audio page itself, so that it can set the
    // volume mode beforehand.
    stack->pushPage(root);
  }
  void TearDown() override {
    // Taken down in reverse: the pages reach the client through the context, and the client talks
    // to the server that `cab` holds.
    stack.reset();
    input.reset();
    cab.reset();
  }
  // Sends the two reports of one press, down and then released, straight to the page. The top page
  // is fetched again for the second report because the first may have changed it.
  void press(int button) {
    ButtonStates b;
    b[button] = kButtonPressed;
    stack->topPage()->handleInput(b);
    b[button] = kButtonChanged;
    stack->topPage()->handleInput(b);
  }
};

TEST_F(AudioPageOnTheInputServer, TheVolumeModeFollowsTheFocusAndAChangeIsAppliedAtOnce) {
  // Starts in the other mode, so that the switch made by opening the page can be seen.
  input->SetVolumeMode(kAttractVolumeMode);
  stack->pushPage(page);
  EXPECT_EQ(input->GetVolumeMode(), kGameVolumeMode) << "opening the page plays at the game volume";
  press(kSelectButton);  // Game Volume
  press(kSelectButton);  // Attract Amount
  ASSERT_EQ(page->currentItem()->label(), "Attract Amount");
  EXPECT_EQ(input->GetVolumeMode(), kAttractVolumeMode);
  press(kPreviousButton);
  EXPECT_EQ(input->GetVolumeMode(), kGameVolumeMode);
  EXPECT_EQ(input->GetVolume(), 50);
  // One step takes the default 0.50 to 0.51, which is stored as text and reaches the server as 51.
  press(kSetButton);
  EXPECT_EQ(readText(kRootKey, "VolumeMaster", ""), "0.510000");
  EXPECT_EQ(input->GetVolume(), 51) << "the server took the new level";
  press(kSelectButton);  // Attract Amount again
  EXPECT_EQ(input->GetVolumeMode(), kAttractVolumeMode);
  // The focus is still on Attract Amount, so the return to the game mode can come only from
  // leaving the page.
  stack->popPage();
  EXPECT_EQ(input->GetVolumeMode(), kGameVolumeMode) << "leaving returns to the game volume";
}

}  // namespace
}  // namespace krv::console
