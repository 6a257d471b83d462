// The output layers: counts on a 4096- and a 65536-count board, the recalibration
// clamps, the open sequence, and the null layer.
#include <gtest/gtest.h>

#include "motion/drivers/daq/daq_output.h"
#include "motion/drivers/none/null_output.h"
#include "motion/drivers/tests/driver_test_support.h"
#include "platform/debug_out.h"

using namespace krv::motion;
using namespace krv::motion::testing;

namespace {

// The same center and sweep go to all six channels, so one expected count serves them all. Both
// are signed fractions of half the board's range: on 4096 counts a center of 0.5 becomes 0.5 *
// 2048 + 2048 = 3072.
CalibrationRecord uniformCalibration(float center, float sweep) {
  CalibrationRecord r;
  r.center.fill(center);
  r.sweep.fill(sweep);
  return r;
}

// Counts written for one value on every channel.
std::vector<uint32_t> countsFor(DaqOutput& out, FakeBoardState& board, float v) {
  // Opening the output already writes to the channels, so those entries are dropped first. What
  // remains is one count per channel, in the order written.
  board.writes.clear();
  std::array<float, kActuators> values;
  values.fill(v);
  EXPECT_EQ(out.write(values), 0);
  std::vector<uint32_t> counts;
  for (auto& [channel, count] : board.writes) counts.push_back(count);
  return counts;
}

}  // namespace

// The center is count 2048 and the sweep 0.79 * 2048 = 1617.92 counts. Command -1 gives 430.08 and
// command 1 gives 3665.92; the expected 430 and 3665 show that the fraction is cut off, not
// rounded.
TEST(DaqOutput, CountsOnA4096CountBoard) {
  // The test and the fake board share this state, so the test can set the board's size or make it
  // fail, and read the writes while the output layer holds the board.
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  EXPECT_EQ(out.resolution(), 4096u);
  struct Case {
    float command;
    uint32_t count;
  } cases[] = {{-1.0f, 430}, {0.0f, 2048}, {1.0f, 3665}};
  for (const Case& c : cases) EXPECT_EQ(countsFor(out, *board, c.command), std::vector<uint32_t>(6, c.count)) << c.command;
}

// A sweep of 1617.92 around 3072 would reach 4689, past the highest count. The cut applies to both
// sides of the center, so the bottom rises too, from 1454 to 3072 - 1023 = 2049.
TEST(DaqOutput, SweepIsCutSoTheTopStaysOnTheBoard) {
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.5f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  // Opening converts the caller's record in place: it goes in as fractions and comes back as
  // counts.
  EXPECT_FLOAT_EQ(record.center[0], 3072.0f);
  EXPECT_FLOAT_EQ(record.sweep[0], 1023.0f);  // max - center = 4095 - 3072
  EXPECT_EQ(countsFor(out, *board, 1.0f), std::vector<uint32_t>(6, 4095));
  EXPECT_EQ(countsFor(out, *board, -1.0f), std::vector<uint32_t>(6, 2049));
}

TEST(DaqOutput, CenterOnA65536CountBoard) {
  auto board = std::make_shared<FakeBoardState>();
  board->maxdata = 65535;
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  EXPECT_EQ(out.resolution(), 65536u);
  EXPECT_EQ(countsFor(out, *board, 0.0f), std::vector<uint32_t>(6, 32768));
}

TEST(DaqOutput, EveryCalibrationKeepsEveryCommandOnTheBoard) {
  // Centers and sweeps over their whole ranges, both signs of sweep (the kind sign rules).
  for (uint32_t maxdata : {4095u, 65535u}) {
    // Steps of 0.125 are exact in binary, so both loops really reach 1.0. That end matters: a
    // center of 1.0 scales to 4096 on the smaller board, one past its highest count.
    for (float center = -1.0f; center <= 1.0f; center += 0.125f) {
      for (float sweep = -1.0f; sweep <= 1.0f; sweep += 0.125f) {
        auto board = std::make_shared<FakeBoardState>();
        board->maxdata = maxdata;
        DaqOutput out(fakeBoardOpener(board));
        CalibrationRecord record = uniformCalibration(center, sweep);
        ASSERT_EQ(out.open(record), 0);
        for (float v : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f})
          for (uint32_t count : countsFor(out, *board, v))
            EXPECT_LE(count, maxdata) << "center " << center << " sweep " << sweep << " command " << v;
      }
    }
  }
}

// With the sign turned, command -1 gives 2048 + 1617.92 and command 1 gives 2048 - 1617.92, so the
// two end counts swap while the center stays.
TEST(DaqOutput, NegatedSweepMirrorsTheTravel) {
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, -0.79f);
  ASSERT_EQ(out.open(record), 0);
  EXPECT_EQ(countsFor(out, *board, -1.0f), std::vector<uint32_t>(6, 3665));
  EXPECT_EQ(countsFor(out, *board, 1.0f), std::vector<uint32_t>(6, 430));
}

TEST(DaqOutput, OpenSetsEveryOutputToTheLowestPosition) {
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  // No write has been called here, so these six entries come from open itself, and 430 is the
  // count for command -1.
  ASSERT_EQ(board->writes.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(board->writes[size_t(i)], (std::pair<int, uint32_t>{i, 430}));
}

TEST(DaqOutput, OpenFailsWithoutABoardOrWithFewerThanSixOutputs) {
  krv::platform::DebugCapture capture;
  DaqOutput none([](std::string* error) {
    *error = "no such device";
    return std::unique_ptr<AnalogOutputBoard>();
  });
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  EXPECT_EQ(none.open(record), -1);
  // The text set by the opener goes to the debug output, so the capture must exist before open is
  // called.
  EXPECT_TRUE(capture.contains("no such device"));

  // Four channels cannot serve six actuators. Open refuses before its first write, so no output
  // changes.
  auto small = std::make_shared<FakeBoardState>();
  small->channels = 4;
  DaqOutput four(fakeBoardOpener(small));
  EXPECT_EQ(four.open(record), -1);
  EXPECT_TRUE(small->writes.empty());
}

// Open still returns 0 when the board refuses the initial writes, so a successful open does not
// prove that the outputs stand at the lowest position.
TEST(DaqOutput, AFailedInitialOutputStillOpens) {
  auto board = std::make_shared<FakeBoardState>();
  board->failWrites = true;
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  EXPECT_EQ(out.open(record), 0);
}

TEST(DaqOutput, WriteFailsBeforeOpenAfterCloseAndOnTheFirstFailingChannel) {
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  std::array<float, kActuators> values{};
  EXPECT_EQ(out.write(values), -1);
  EXPECT_EQ(out.recalibrate(), -1);
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  board->failWrites = true;
  // The writes made by open would otherwise be counted below. The fake records a write even when
  // it fails, so a single entry means that the layer stopped at the first channel instead of
  // trying the rest.
  board->writes.clear();
  EXPECT_EQ(out.write(values), -1);
  EXPECT_EQ(board->writes.size(), 1u);
  EXPECT_EQ(out.close(), 0);
  // With the board working again, the last -1 can come only from the layer being closed.
  board->failWrites = false;
  EXPECT_EQ(out.write(values), -1);
}

TEST(DaqOutput, RecalibrationConvertsTheRefilledRecord) {
  auto board = std::make_shared<FakeBoardState>();
  DaqOutput out(fakeBoardOpener(board));
  CalibrationRecord record = uniformCalibration(0.0f, 0.79f);
  ASSERT_EQ(out.open(record), 0);
  record = uniformCalibration(0.5f, 0.79f);  // the driver re-read the fractions
  // No record is passed here: the layer works on the object given to open, so that object must
  // stay alive and be refilled in place. The new top is 3072 + 1023 = 4095; the old conversion
  // would give 3665.
  ASSERT_EQ(out.recalibrate(), 0);
  EXPECT_EQ(countsFor(out, *board, 1.0f), std::vector<uint32_t>(6, 4095));
}

TEST(DaqOutput, AMissingComediDeviceIsReportedNotFatal) {
  std::string error;
  EXPECT_EQ(openComediBoard("/nonexistent/comedi0", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(NullOutput, AcceptsEverythingOnlyWhileOpen) {
  NullOutput out;
  std::array<float, kActuators> values{};
  EXPECT_EQ(out.write(values), -1);
  EXPECT_EQ(out.recalibrate(), -1);
  EXPECT_EQ(out.close(), -1);
  CalibrationRecord record = uniformCalibration(0.3f, 0.5f);
  EXPECT_EQ(out.open(record), 0);
  // The null layer has no board to scale to, so the record keeps its fractions, unlike with the
  // DAQ layer.
  EXPECT_FLOAT_EQ(record.center[0], 0.3f);  // no conversion
  EXPECT_EQ(out.write(values), 0);
  EXPECT_EQ(out.recalibrate(), 0);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(out.close(), -1);
}
