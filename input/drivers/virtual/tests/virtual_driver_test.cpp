// in_virtual through its plug-in, loaded as the input server loads it. The test plays the
// panel: it opens the cabinet's panel block and presses, pulls and inserts coins there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/testing/test_world.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/virtual/panel_block.h"
#include "platform/events.h"
#include "platform/plugin.h"
#include "platform/shared_memory.h"

namespace krv::input::virtualpanel {
namespace {

// Each test gets a freshly loaded plug-in and its own mapping of the panel block, so a change made
// through block() is what the driver reads on its next poll. The four function pointers point into
// the plug-in and are valid only while plugin_ holds it. world_ is declared first, so it is set up
// before the others and destroyed after them.
class VirtualDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    plugin_ = platform::Plugin::load(KRV_IN_VIRTUAL, &error);
    ASSERT_TRUE(plugin_) << error;
    init = plugin_->function<InitInputFn>(kInitInputName);
    poll = plugin_->function<PollInputFn>(kPollInputName);
    setOutput = plugin_->function<SetOutputFn>(kSetOutputName);
    close = plugin_->function<CloseInputFn>(kCloseInputName);
    ASSERT_TRUE(init && poll && setOutput && close);
    panel_ = PanelMapping::open(&error);
    ASSERT_TRUE(panel_) << error;
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, so the pointer may still be null. The result is
    // ignored because many tests end with the board closed.
    if (close) close();
    panel_.reset();
    // Dropping the name keeps switches and coin counters from reaching whoever opens a block of
    // this name next.
    platform::SharedMemory::remove(panelBlockName());
  }

  PanelBlock& block() { return panel_->block(); }

  // Uses EXPECT because ASSERT needs a function returning void; a failed init is reported but the
  // test goes on.
  InputState opened() {
    InputState s{};
    s.valid = 1;
    EXPECT_EQ(init(nullptr, &s), kDriverOk);
    return s;
  }
  InputState polled() {
    // The record starts zeroed on every call, so a nonzero value seen afterwards was written by
    // this poll.
    InputState s{};
    EXPECT_EQ(poll(&s), kDriverOk);
    return s;
  }

  testkit::TestWorld world_;
  std::unique_ptr<platform::Plugin> plugin_;
  std::unique_ptr<PanelMapping> panel_;
  InitInputFn init = nullptr;
  PollInputFn poll = nullptr;
  SetOutputFn setOutput = nullptr;
  CloseInputFn close = nullptr;
};

TEST_F(VirtualDriver, InitRefusesANullRecordAnInvalidRecordAndASecondOpen) {
  EXPECT_EQ(init(nullptr, nullptr), kDriverFailed);
  InputState s{};
  s.valid = 0;
  EXPECT_EQ(init(nullptr, &s), kDriverFailed);
  // A refused init must not mark the board as open in the block.
  EXPECT_EQ(load(block().driverOpen), 0u);
  opened();
  // With a valid record, the only reason left to refuse is that the board is already open.
  s.valid = 1;
  EXPECT_EQ(init(nullptr, &s), kDriverFailed);
}

TEST_F(VirtualDriver, CallsBeforeInitFailAndLeaveTheRecordUntouched) {
  InputState s;
  // A nonzero pattern makes even a stray write of zero show up in the comparison.
  std::memset(&s, 0x5A, sizeof s);
  InputState before = s;
  EXPECT_EQ(poll(&s), kDriverFailed);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(setOutput(1), kDriverFailed);
  EXPECT_EQ(poll(nullptr), kDriverFailed);
}

TEST_F(VirtualDriver, InitAnnouncesTheBoardAtRest) {
  const InputState s = opened();
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.numAxes, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.axis[i], 127) << i;
    EXPECT_EQ(s.axisMin[i], 0) << i;
    EXPECT_EQ(s.axisMax[i], 255) << i;
  }
  // The panel has three axes, so the fourth keeps the zero it had in the caller's record.
  EXPECT_EQ(s.axis[3], 0);
  EXPECT_EQ(s.pov, -1);
  EXPECT_EQ(s.numButtons, 6);
  EXPECT_EQ(s.numMotionSwitches, 4);
  // The emergency stop reads inverted: 1 is released, which matches the all-zero switches word.
  EXPECT_EQ(s.emo, 1);
  EXPECT_EQ(s.numOpSwitches, 4);
  EXPECT_EQ(s.numCoinMechs, 2);
  for (int v : s.button) EXPECT_EQ(v, 0);
  for (int v : s.opSwitch) EXPECT_EQ(v, 0);
  for (int v : s.coinCount) EXPECT_EQ(v, 0);
  EXPECT_EQ(load(block().driverOpen), 1u);
  // The plug-in runs inside the test process, so the pid it writes is the test's own.
  EXPECT_EQ(load(block().driverPid), uint32_t(getpid()));
}

TEST_F(VirtualDriver, EveryPanelControlReachesItsFieldOfTheRecord) {
  // Each case pairs a change to the block with the record it must produce. Axes are centre plus
  // offset, clamped: 127 - 127 gives 0, and 127 + 1000000 gives 255. Hat positions are 45 degrees
  // apart in hundredths of a degree, so 3 gives (3 - 1) * 4500 = 9000 and 8 gives 31500.
  struct Case {
    const char* control;
    std::function<void(PanelBlock&)> press;
    std::function<bool(const InputState&)> seen;
  } cases[] = {
      {"emergency stop", [](PanelBlock& b) { setBits(b.switches, kSwitchEmergencyStop); },
       [](const InputState& s) { return s.emo == 0; }},
      {"motion switch", [](PanelBlock& b) { setBits(b.switches, kSwitchAux1); },
       [](const InputState& s) { return s.aux[0] == 1 && s.aux[1] == 0; }},
      {"AUX3", [](PanelBlock& b) { setBits(b.switches, kSwitchAux3); }, [](const InputState& s) { return s.aux[2] == 1; }},
      {"TEST", [](PanelBlock& b) { setBits(b.switches, kSwitchTest); },
       [](const InputState& s) { return s.opSwitch[kOpSwitchTest] == 1 && s.opSwitch[kOpSwitchServ] == 0; }},
      {"SERVICE", [](PanelBlock& b) { setBits(b.switches, kSwitchService); },
       [](const InputState& s) { return s.opSwitch[kOpSwitchServ] == 1; }},
      {"volume up", [](PanelBlock& b) { setBits(b.switches, kSwitchVolumeUp); },
       [](const InputState& s) { return s.opSwitch[kOpSwitchVolUp] == 1; }},
      {"volume down", [](PanelBlock& b) { setBits(b.switches, kSwitchVolumeDown); },
       [](const InputState& s) { return s.opSwitch[kOpSwitchVolDown] == 1; }},
      {"trigger", [](PanelBlock& b) { setBits(b.buttons, 1u << 0); },
       [](const InputState& s) { return s.button[0] == 1 && s.button[1] == 0; }},
      {"button 6", [](PanelBlock& b) { setBits(b.buttons, 1u << 5); }, [](const InputState& s) { return s.button[5] == 1; }},
      {"a button the board lacks", [](PanelBlock& b) { setBits(b.buttons, 1u << 6); },
       [](const InputState& s) { return s.button[6] == 0; }},
      {"stick full left and up", [](PanelBlock& b) { store(b.axisOffset[0], -127); store(b.axisOffset[1], -127); },
       [](const InputState& s) { return s.axis[0] == 0 && s.axis[1] == 0 && s.axis[2] == 127; }},
      {"throttle beyond its end", [](PanelBlock& b) { store(b.axisOffset[2], 1000000); },
       [](const InputState& s) { return s.axis[2] == 255; }},
      {"an offset at the integer limit", [](PanelBlock& b) { store(b.axisOffset[0], INT32_MIN); },
       [](const InputState& s) { return s.axis[0] == 0; }},
      {"hat right", [](PanelBlock& b) { store(b.hat, 3u); }, [](const InputState& s) { return s.pov == 9000; }},
      {"hat up-left", [](PanelBlock& b) { store(b.hat, 8u); }, [](const InputState& s) { return s.pov == 31500; }},
      {"a hat value out of range", [](PanelBlock& b) { store(b.hat, 9u); }, [](const InputState& s) { return s.pov == -1; }},
  };
  opened();
  for (const Case& c : cases) {
    // Puts the panel back at rest so that one case's press cannot satisfy or spoil the next. The
    // driver's open flag and pid are carried over, since the board stays open through the whole
    // loop.
    PanelBlock rest{};
    rest.magic = kPanelMagic;
    rest.version = kPanelVersion;
    rest.driverOpen = load(block().driverOpen);
    rest.driverPid = load(block().driverPid);
    std::memcpy(&block(), &rest, sizeof rest);
    c.press(block());
    EXPECT_TRUE(c.seen(polled())) << c.control;
  }
}

// Init takes the panel's counters as its starting point, and later polls report the running total
// since then, not the pulses since the last poll: 2, then 3 after one more coin.
TEST_F(VirtualDriver, CoinsCountFromInitAndPulsesBetweenPollsAreNeverLost) {
  addOne(block().coins[0]);  // before the server opened the board: lost, as on a cabinet
  opened();
  EXPECT_EQ(polled().coinCount[0], 0);
  addOne(block().coins[0]);
  addOne(block().coins[0]);
  addOne(block().coins[1]);
  InputState s = polled();
  EXPECT_EQ(s.coinCount[0], 2);
  EXPECT_EQ(s.coinCount[1], 1);
  addOne(block().coins[0]);
  EXPECT_EQ(polled().coinCount[0], 3);
  // Only two mechanisms: pulses on the others never show.
  addOne(block().coins[2]);
  EXPECT_EQ(polled().coinCount[2], 0);
}

TEST_F(VirtualDriver, CoinCountKeepsGrowingWhenThePanelsCounterWraps) {
  // Must be set before opening, since init reads it as the starting point. Four pulses take it
  // through 0xFFFFFFFF and 0 to 2, and the unsigned difference 2 - 0xFFFFFFFE is still 4.
  store(block().coins[1], 0xFFFFFFFEu);
  opened();
  for (int i = 0; i < 4; ++i) addOne(block().coins[1]);
  EXPECT_EQ(load(block().coins[1]), 2u);
  EXPECT_EQ(polled().coinCount[1], 4);
}

TEST_F(VirtualDriver, OutputWordReachesThePanelAndCloseMarksTheBoardClosed) {
  opened();
  // The word is 0x1A345; bit 16 is dropped because only the low 16 bits reach the panel.
  EXPECT_EQ(setOutput(0x12345u | 0x8000u), kDriverOk);
  EXPECT_EQ(load(block().output), 0xA345u);
  // Compared as a difference, so the test does not depend on how many polls came earlier.
  const uint32_t before = load(block().polls);
  polled();
  EXPECT_EQ(load(block().polls), before + 1);
  EXPECT_EQ(close(), kDriverOk);
  EXPECT_EQ(load(block().driverOpen), 0u);
  EXPECT_EQ(load(block().driverPid), 0u);
  EXPECT_EQ(setOutput(1), kDriverFailed);
  InputState s{};
  EXPECT_EQ(poll(&s), kDriverFailed);
  // Open again: counts start afresh from the block's counters.
  addOne(block().coins[0]);
  // The coin added while the board was closed is part of the new starting point, so it does not
  // count.
  opened();
  EXPECT_EQ(polled().coinCount[0], 0);
}

TEST_F(VirtualDriver, ABlockThatIsNotAPanelIsRefusedWithALogLine) {
  // The fixture's block is already stamped as a panel, so it is unmapped and its name removed
  // before another is made under that name.
  panel_.reset();
  platform::SharedMemory::remove(panelBlockName());
  auto foreign = platform::SharedMemory::open(panelBlockName(), sizeof(PanelBlock), nullptr);
  ASSERT_TRUE(foreign);
  // Word 0 is the magic; any value other than 0 or kPanelMagic is refused.
  static_cast<uint32_t*>(foreign->data())[0] = 0xDEADBEEF;
  // The plug-in carries its own debug output, which writes to standard error.
  InputState s{};
  s.valid = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(init(nullptr, &s), kDriverFailed);
  // A block of another version is refused as well.
  static_cast<uint32_t*>(foreign->data())[0] = kPanelMagic;
  static_cast<uint32_t*>(foreign->data())[1] = kPanelVersion + 1;
  EXPECT_EQ(init(nullptr, &s), kDriverFailed);
  // The capture spans both init calls, so one text holds both messages.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("in_virtual: shared memory \"" + panelBlockName() + "\" is not a panel block"), std::string::npos) << log;
  EXPECT_NE(log.find("has version 2, this program speaks 1"), std::string::npos) << log;
  // Neither refusal may leave a mark in a block the driver did not accept.
  EXPECT_EQ(load(static_cast<PanelBlock*>(foreign->data())->driverOpen), 0u);
}

TEST_F(VirtualDriver, EachCabinetHasItsOwnPanelNamedAfterItsEventTable) {
  EXPECT_EQ(panelBlockName(), world_.eventsName() + "-panel");
  EXPECT_EQ(panelBlockName(), platform::eventTableName() + "-panel");
  // Another cabinet's panel: its TEST press is not seen by this cabinet's board.
  const std::string other = world_.eventsName() + "-other-panel";
  std::string error;
  auto otherPanel = PanelMapping::open(&error, other);
  ASSERT_TRUE(otherPanel) << error;
  setBits(otherPanel->block().switches, kSwitchTest);
  opened();
  EXPECT_EQ(polled().opSwitch[kOpSwitchTest], 0);
  otherPanel.reset();
  // TearDown removes only this cabinet's block, so the second one has to be removed here.
  platform::SharedMemory::remove(other);
}

}  // namespace
}  // namespace krv::input::virtualpanel
