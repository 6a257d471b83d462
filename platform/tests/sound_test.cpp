// Sound playback: WAVE files read as the cabinet's sound buffers read them, the buffer
// controls of a play request, the mix rendered frame by frame, and the real output and
// player on SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/debug_out.h"
#include "platform/sound.h"
#include "platform/tests/wave_builder.h"

namespace krv::platform {
namespace {

using namespace testing;

// The span points into the string and copies nothing, so the string must outlive it and whatever
// the parser cuts from it.
std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// ------------------------------------------------------------------ WAVE files

struct WaveCase {
  const char* name;
  std::string file;
  WaveResult result;
  uint16_t formatTag;  // when kOk
  size_t dataBytes;    // when kOk
  // Reading and playing are judged apart: a file can be kOk and still have a format that the
  // output does not play.
  bool playable;
};

// GoogleTest finds this by its name and argument type, and failures then show the case's name
// instead of raw bytes.
void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }

std::string dataOf(size_t n) { return chunk("data", std::string(n, '\x10')); }

// Well-formed files come from the builder functions. Broken chunks are put together by hand with
// putLe, so that the length they state can differ from the bytes that follow. A data chunk counts
// only after a format chunk, so the same two chunks in the wrong order are refused.
std::vector<WaveCase> waveCases() {
  // States a length of 0xFFFFFFFF but carries 6 bytes, so the parser must cut the data to 6 and
  // not overflow when it adds the length to an offset.
  std::string hugeData = "data";
  putLe(hugeData, 0xFFFFFFFFu, 4);
  hugeData += std::string(6, '\x01');
  // The chunk is complete, but its 14 bytes are fewer than the 16 that the basic format fields
  // take.
  std::string shortFmt = "fmt ";
  putLe(shortFmt, 14, 4);
  shortFmt += std::string(14, '\0');
  // States 200 bytes where 20 follow, so trusting the length would read past the end of the file.
  std::string fmtPastEnd = "fmt ";
  putLe(fmtPastEnd, 200, 4);
  fmtPastEnd += std::string(20, '\0');
  // The 22 extra bytes are 2 for the valid bits, 4 for the channel mask and 16 for the sub-format
  // GUID. The GUID's first two bytes hold the real format tag, so a file tagged 0xFFFE is expected
  // to report 1.
  std::string extensible;
  putLe(extensible, 22, 2);                    // extra bytes
  putLe(extensible, 16, 2);                    // valid bits
  putLe(extensible, 3, 4);                     // channel mask
  putLe(extensible, 1, 2);                     // sub-format: PCM
  extensible += std::string(14, '\x00');       // rest of the GUID
  // Promises 40 extra bytes, and the format chunk ends right after the promise.
  std::string extraTooLong;
  putLe(extraTooLong, 40, 2);
  return {
      {"Pcm16Stereo", riff(formatChunk(1, 2, 22050, 16) + dataOf(8)), WaveResult::kOk, 1, 8, true},
      {"Pcm8Mono", riff(formatChunk(1, 1, 11025, 8) + dataOf(3)), WaveResult::kOk, 1, 3, true},
      {"ListChunkBeforeTheDataIsSkipped",
       riff(formatChunk(1, 1, 22050, 16) + chunk("LIST", "abc") + dataOf(4)), WaveResult::kOk, 1, 4, true},
      {"ExtensiblePcmTakesItsSubFormat", riff(formatChunk(0xFFFE, 2, 44100, 16, extensible) + dataOf(4)),
       WaveResult::kOk, 1, 4, true},
      {"AdpcmWithExtraBytesReadsButDoesNotPlay", riff(formatChunk(2, 1, 22050, 4, std::string("\x02\x00\xF4\x01", 4)) + dataOf(4)),
       WaveResult::kOk, 2, 4, false},
      {"DataLongerThanTheFileIsCut", riff(formatChunk(1, 1, 22050, 16)) + hugeData, WaveResult::kOk, 1, 6, true},
      {"ThreeChannelsDoNotPlay", riff(formatChunk(1, 3, 22050, 16) + dataOf(6)), WaveResult::kOk, 1, 6, false},
      {"NotRiff", "RIFX\x10\0\0\0WAVEfmt ", WaveResult::kNotWave, 0, 0, false},
      {"NotWave", riff("").replace(8, 4, "AVI "), WaveResult::kNotWave, 0, 0, false},
      {"Empty", "", WaveResult::kNotWave, 0, 0, false},
      {"FormatShorterThan16Bytes", riff(shortFmt + dataOf(4)), WaveResult::kBadFormat, 0, 0, false},
      {"FormatChunkPastTheEnd", riff(fmtPastEnd), WaveResult::kBadFormat, 0, 0, false},
      {"ExtraByteCountPastTheChunk", riff(formatChunk(2, 1, 22050, 16, extraTooLong) + dataOf(4)),
       WaveResult::kBadFormat, 0, 0, false},
      {"DataBeforeTheFormatIsNotTaken", riff(dataOf(4) + formatChunk(1, 1, 22050, 16)), WaveResult::kBadFormat, 0, 0,
       false},
      {"NoData", riff(formatChunk(1, 1, 22050, 16)), WaveResult::kBadFormat, 0, 0, false},
  };
}

class WaveFiles : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveFiles, AreReadWithEveryLengthChecked) {
  const WaveCase& c = GetParam();
  WaveFormat format;
  std::span<const uint8_t> data;
  ASSERT_EQ(parseWave(bytesOf(c.file), format, data), c.result);
  // A refused file has no format or data to compare.
  if (c.result != WaveResult::kOk) return;
  EXPECT_EQ(format.formatTag, c.formatTag);
  EXPECT_EQ(data.size(), c.dataBytes);
  EXPECT_EQ(playableFormat(format), c.playable);
}

// These names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, WaveFiles, ::testing::ValuesIn(waveCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ controls

struct ControlCase {
  // The first four values go in: the file's sample rate and the request. The last three are
  // expected back.
  uint32_t rate;
  float volume, pan, pitch;
  uint32_t frequency;
  int32_t panValue, attenuation;
};

// The frequency is rate times pitch, held between 100 and 100000, and a pitch that is not a number
// ends at 100. Pan is scaled by 10000. Attenuation is (volume - 1) times 5000 in hundredths of a
// decibel, so volume 0.5 gives -2500 and volume 0 gives -5000. Volume and pan are first clamped to
// -1..1.
TEST(SoundControls, FrequencyPanAndAttenuationAreScaledAndClamped) {
  const ControlCase cases[] = {
      {22050, 1, 0, 1, 22050, 0, 0},
      {22050, 1, 0, 10, 100000, 0, 0},        // pitch 10 clamps to 100000 Hz
      {22050, 1, 0, 0, 100, 0, 0},            // and 0 to 100 Hz
      {44100, 0, -1, 0.5f, 22050, -10000, -5000},
      {8000, -1, 1, 2, 16000, 10000, -10000},
      {22050, 3, 4, 1, 22050, 10000, 0},      // out of range: clamped
      {22050, -3, -4, -1, 100, -10000, -10000},
      {22050, 0.5f, 0.5f, std::nanf(""), 100, 5000, -2500},
  };
  for (const ControlCase& c : cases) {
    SoundControls got = soundControls(c.rate, c.volume, c.pan, c.pitch);
    EXPECT_EQ(got.frequency, c.frequency) << c.rate << " x " << c.pitch;
    EXPECT_EQ(got.pan, c.panValue) << "pan " << c.pan;
    EXPECT_EQ(got.attenuation, c.attenuation) << "volume " << c.volume;
  }
}

// ------------------------------------------------------------------ the mix

class SoundMixing : public ::testing::Test {
 protected:
  testkit::TestWorld world;
  // With offline rendering no device asks for sound. The mix moves on when a test calls render(),
  // so positions and samples can be checked frame by frame.
  SoundOutput output{OfflineRendering{}};
  DebugCapture log;

  // An output loads nothing until it has been started.
  void SetUp() override { ASSERT_TRUE(output.start()); }

  // Each call writes to the same s.wav, so a second load in one test replaces the first one's
  // file. The result is null when the output refuses the bytes.
  std::unique_ptr<Sound> loadFile(const std::string& bytes) {
    const std::string path = world.path("s.wav");
    testkit::writeFile(path, bytes);
    return output.load(path);
  }
  std::vector<int16_t> render(int frames) {
    // A frame is two samples, left then right. The filler 1234 shows that a zero found later was
    // written by the mix and was not simply left there.
    std::vector<int16_t> out(size_t(frames) * 2, 1234);
    output.render(out.data(), frames);
    return out;
  }
};

TEST_F(SoundMixing, NothingLoadsBeforeTheOutputStarts) {
  SoundOutput idle{OfflineRendering{}};
  // The file is a good one, so the missing start is what makes the load fail.
  testkit::writeFile(world.path("a.wav"), constantWave(22050, 10, 1000));
  EXPECT_EQ(idle.load(world.path("a.wav")), nullptr);
  EXPECT_TRUE(log.lines().empty()) << "without an output loading does nothing, silently";
}

TEST_F(SoundMixing, FullVolumeCentredPlaysTheSampleAsItIs) {
  // Two stereo frames at the output's own rate, so each output frame takes one stored frame
  // unchanged. The tolerance of 1 leaves room for rounding.
  auto s = loadFile(pcm16Wave(22050, 2, {1000, -2000, 3000, -4000}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->dataSize(), 8u);
  output.play(*s, false, 1.0f, 0.0f, 1.0f);
  // The third frame lies past the end of the sound.
  std::vector<int16_t> out = render(3);
  EXPECT_NEAR(out[0], 1000, 1);
  EXPECT_NEAR(out[1], -2000, 1);
  EXPECT_NEAR(out[2], 3000, 1);
  EXPECT_NEAR(out[3], -4000, 1);
  EXPECT_EQ(out[4], 0) << "played once: silence after the end";
  EXPECT_FALSE(s->playing());
  EXPECT_EQ(s->position(), 0.0) << "back at the start for the next play";
}

TEST_F(SoundMixing, LoopingWrapsAndStopRewinds) {
  auto s = loadFile(pcm16Wave(22050, 1, {100, 200, 300}));
  ASSERT_TRUE(s);
  output.play(*s, true, 1.0f, 0.0f, 1.0f);
  // Seven frames over a loop of three give 100, 200, 300 twice and then 100 again, which leaves
  // the position at 7 - 6 = 1.
  std::vector<int16_t> out = render(7);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[2 * size_t(i)], (i % 3 + 1) * 100, 1) << "frame " << i;
  EXPECT_TRUE(s->playing());
  EXPECT_DOUBLE_EQ(s->position(), 1.0);
  output.stopSound(*s);
  EXPECT_FALSE(s->playing());
  EXPECT_EQ(s->position(), 0.0);
  EXPECT_EQ(render(1)[0], 0);
}

TEST_F(SoundMixing, PitchIsTheFrequencyAtWhichTheSampleIsRead) {
  auto s = loadFile(constantWave(11025, 100, 1000));
  ASSERT_TRUE(s);
  output.play(*s, false, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(s->controls().frequency, 11025u);
  render(10);
  EXPECT_DOUBLE_EQ(s->position(), 5.0) << "11025 Hz on a 22050 Hz output: half a frame per frame";
  // Ten times 11025 would be 110250, which is above the limit.
  output.play(*s, false, 1.0f, 0.0f, 10.0f);
  EXPECT_EQ(s->controls().frequency, 100000u);
}

TEST_F(SoundMixing, AttenuationAndPanScaleTheChannels) {
  auto s = loadFile(constantWave(22050, 1000, 10000));
  ASSERT_TRUE(s);
  // Volume 0 is quiet but not silent: -50 dB is a factor of 10 to the power -2.5, about 0.003, so
  // 10000 becomes about 32.
  output.play(*s, true, 0.0f, 0.0f, 1.0f);  // -50 dB
  std::vector<int16_t> out = render(1);
  EXPECT_NEAR(out[0], 10000 * std::pow(10.0, -2.5), 1);
  // Playing a sound that is already playing gives it the new controls.
  output.play(*s, true, 1.0f, -1.0f, 1.0f);  // full left
  out = render(1);
  EXPECT_NEAR(out[0], 10000, 1);
  EXPECT_EQ(out[1], 0);
  // Volume -1 stands for -100 dB, which would leave 0.1 of 10000, less than one step of a sample.
  output.play(*s, true, -1.0f, 0.0f, 1.0f);  // silent
  out = render(1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST_F(SoundMixing, TwoSoundsAddAndClipInsteadOfWrapping) {
  auto a = loadFile(constantWave(22050, 10, 30000));
  auto b = loadFile(constantWave(22050, 10, 30000));
  ASSERT_TRUE(a && b);
  output.play(*a, false, 1, 0, 1);
  output.play(*b, false, 1, 0, 1);
  // The sum of 60000 does not fit in 16 bits; wrapped, it would come out as -5536, a loud click.
  EXPECT_EQ(render(1)[0], 32767);
  b.reset();  // a destroyed sound leaves the mix
  EXPECT_NEAR(render(1)[0], 30000, 1);
}

// Each stage has its own message: bytes that are no WAVE file fail to open, a WAVE file without
// data fails to initialise, and a readable file in a format that cannot be played fails at the
// buffer. A missing file is reported like the first.
TEST_F(SoundMixing, FilesThatCannotBeUsedAreReportedAndGiveNoSound) {
  struct Case {
    std::string bytes;
    const char* line;
  } cases[] = {
      {"not a wave file", kWaveOpenFailed},
      {riff(formatChunk(1, 1, 22050, 16)), kWaveInitFailed},
      {riff(formatChunk(2, 1, 22050, 4, std::string("\x02\x00\xF4\x01", 4)) + dataOf(4)), kWaveBufferFailed},
  };
  for (const Case& c : cases) {
    // Clearing the log keeps an earlier case's line from satisfying this one.
    log.clear();
    EXPECT_EQ(loadFile(c.bytes), nullptr);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
  log.clear();
  EXPECT_EQ(output.load(world.path("missing.wav")), nullptr);
  EXPECT_TRUE(log.contains(kWaveOpenFailed));
}

// ------------------------------------------------------------------ on the dummy driver

template <class Pred>
bool eventually(Pred p) {
  // Polls for about three seconds and then tries once more, so a slow machine gets time while a
  // quick one does not wait.
  for (int i = 0; i < 300; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return p();
}

TEST(SoundDevice, TheOutputMixesOnTheDummyDriver) {
  testkit::TestWorld world;
  SoundOutput output;
  ASSERT_TRUE(output.start()) << "SDL_AUDIODRIVER=dummy gives an output everywhere";
  testkit::writeFile(world.path("loop.wav"), constantWave(22050, 441, 500));
  auto s = output.load(world.path("loop.wav"));
  ASSERT_TRUE(s);
  output.play(*s, true, 1.0f, 0.0f, 1.0f);
  // The sound is 441 frames long, or 20 ms, so after 2000 output frames it can still be playing
  // only because it loops.
  EXPECT_TRUE(eventually([&] { return output.framesRendered() > 2000; }));
  EXPECT_TRUE(s->playing());
  output.stop();
  EXPECT_FALSE(output.started());
  // A stopped output refuses to load, just like one that was never started.
  EXPECT_EQ(output.load(world.path("loop.wav")), nullptr);
}

TEST(SoundDevice, ThePlayerPlaysFilesAndLogsTheOnesItCannot) {
  testkit::TestWorld world;
  DebugCapture log;
  testkit::writeFile(world.path("coin.wav"), constantWave(22050, 2205, 800));
  {
    SdlSoundPlayer player("KrvInput: ");
    player.playAsync(world.path("coin.wav"));
    // The request returns before the sound has started, so the count has to be polled.
    EXPECT_TRUE(eventually([&] { return player.started() == 1; }));
    player.playAsync(world.path("nothere.wav"));
    EXPECT_TRUE(eventually([&] { return log.contains(std::string("KrvInput: ") + kWaveOpenFailed); }));
  }
  // The player is destroyed by now, so its work can add no late line to the count.
  EXPECT_EQ(log.lines().size(), 1u) << "only the missing file was reported";
}

}  // namespace
}  // namespace krv::platform
