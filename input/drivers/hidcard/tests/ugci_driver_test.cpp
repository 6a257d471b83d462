// The UGCI driver on a scripted board: its collections answer byte for byte as the board
// does; the keep-alive runs on the manual clock.
#include "input/drivers/hidcard/ugci_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/testing/test_world.h"
#include "input/drivers/common/scripted_hid_transport.h"
#include "input/drivers/common/testing/driver_test_support.h"
#include "platform/debug_out.h"

namespace krv::input::ugci {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::callerRecord;
using testing::eventually;

// Lengths count the report id byte; 0 means the collection has no report of that kind.
hid::HidCaps caps(uint16_t page, uint16_t usage, uint16_t in, uint16_t out, uint16_t feature = 0) {
  hid::HidCaps c;
  c.usagePage = page;
  c.usage = usage;
  c.inputReportLength = in;
  c.outputReportLength = out;
  c.featureReportLength = feature;
  return c;
}

// The answer to the EEPROM feature read: report id first, then the byte with the revision bit, the
// rest zero.
Bytes eeprom(uint8_t byte1) {
  Bytes r(kEepromReportLength, 0);
  r[0] = kEepromReportId;
  r[1] = byte1;
  return r;
}

// Byte 3 gets the marker 0x55, so a decoder that took the throttle from there would show up. The
// buttons go low byte first: 0x0565 is sent as 0x65, 0x05.
Bytes joystick(uint8_t x, uint8_t y, uint8_t throttle, uint8_t hat, uint16_t buttons) {
  return {1, x, y, 0x55, throttle, hat, uint8_t(buttons), uint8_t(buttons >> 8)};
}

// The counter goes low byte first, so 0x0001 is sent as 1, 0.
Bytes coinDrop(uint16_t counter, uint8_t switchByte) { return {2, uint8_t(counter), uint8_t(counter >> 8), switchByte}; }

// Each test gets a scripted board, a manual clock and a captured log. The driver is declared after
// hid, clock and log, so it is destroyed before them and its threads never outlive what they use.
class UgciTest : public ::testing::Test {
 protected:
  // The board's collections in the order the HID class lists them.
  void addBoard(uint8_t eepromByte1 = kEepromRevisionBit, bool withJoystick = true) {
    // Only the list of ids is emptied; a test that builds a second board calls hid.reset() first,
    // or the old interfaces would still enumerate.
    ids.clear();
    watchdog = add(caps(0x91, 0x03, 2, 2));
    // The three coin drop collections have equal capabilities, so only their order tells them
    // apart: the first added is coin drop 0, the next coin drop 1, and the last is the surplus
    // one.
    coin0 = add(caps(0x91, 0x02, 4, 0));
    if (withJoystick) joy = add(caps(0x01, 0x04, 8, 0));
    coin1 = add(caps(0x91, 0x02, 4, 0));
    expansion = add(caps(0xFF, 0x01, 0, 3));
    readEeprom = add(caps(0x14, 0x2C, 0, 0, 505));
    setRev = add(caps(0xFF, 0xA0, 0, 3));
    coin2 = add(caps(0x91, 0x02, 4, 0));
    hid.setFeatureReport(readEeprom, eeprom(eepromByte1));
  }
  // Keeps the id as well, so handles() and the unplug loops cover the whole board.
  int add(const hid::HidCaps& c) {
    int id = hid.addInterface(kVendorId, kProductId, c);
    ids.push_back(id);
    return id;
  }
  int start() {
    driver = std::make_unique<UgciDriver>(hid, clock);
    state = callerRecord();
    return driver->initInput(nullptr, &state);
  }
  // Starts from an empty record, so whatever a test reads from it was filled in by the driver.
  InputState poll() {
    InputState s{};
    EXPECT_EQ(driver->pollInput(&s), kDriverOk);
    return s;
  }
  // Returns once the reader waits for its next report, which means this one was handled and a
  // following poll() sees it.
  void send(int id, const Bytes& r) {
    hid.pushInput(id, r);
    ASSERT_TRUE(hid.waitUntilRead(id));
  }
  // Zero shows that the driver has closed every collection it opened.
  int handles() {
    int n = 0;
    for (int id : ids) n += hid.openHandles(id);
    return n;
  }

  testkit::TestWorld world;
  platform::DebugCapture log;
  platform::ManualClock clock;
  hid::ScriptedHidTransport hid;
  std::vector<int> ids;
  int watchdog = -1, coin0 = -1, joy = -1, coin1 = -1, expansion = -1, readEeprom = -1, setRev = -1, coin2 = -1;
  std::unique_ptr<UgciDriver> driver;
  InputState state{};
};

TEST(UgciCollections, CollectionsAreNamedFromTheTableAndOthersAreUnknown) {
  EXPECT_STREQ(collectionName(0x91, 0x02), "COIN DROP");
  EXPECT_STREQ(collectionName(0x01, 0x04), "JOYSTICK");
  EXPECT_STREQ(collectionName(0xFF, 0x01), "EXPANSION BOARD");
  EXPECT_STREQ(collectionName(0x14, 0x2C), "READ EEPROM");
  EXPECT_STREQ(collectionName(0xFF, 0xA0), "SET HARDWARE REV");
  EXPECT_STREQ(collectionName(0x01, 0x06), "KEYBOARD");
  // Page and usage must both match: 0xFF00 is not the 0xFF of the expansion board, and page 0x91
  // with usage 4 is no coin drop.
  EXPECT_STREQ(collectionName(0xFF00, 0x01), "UNKNOWN");
  EXPECT_STREQ(collectionName(0x91, 0x04), "UNKNOWN");
}

// ------------------------------------------------------------------ start-up

TEST_F(UgciTest, StartReadsTheEepromTurnsTheOutputsOffAndGivesTheDefaults) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  auto requests = hid.featureRequests(readEeprom);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 505u);
  EXPECT_EQ(requests[0][0], 0x52);
  EXPECT_EQ(requests[0][1], 0xFF) << "the buffer is prefilled with 0xFF";
  // Outputs are sent inverted, so all off is 0xFF.
  EXPECT_EQ(hid.writes(expansion), (std::vector<Bytes>{{8, 0xFF, 0}}));
  EXPECT_TRUE(hid.writes(setRev).empty()) << "the revision bit is already set";

  EXPECT_EQ(state.numAxes, 3);
  // Before any report the axes rest at 127, the middle of 0..255 rounded down.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(state.axis[a], 127);
    EXPECT_EQ(state.axisMax[a], 255);
  }
  EXPECT_EQ(state.pov, -1);
  EXPECT_EQ(state.numButtons, 5);
  EXPECT_EQ(state.numMotionSwitches, 4);
  // The same value a report with bit 0x20 set gives, so a board that has sent nothing yet does not
  // look like an emergency stop.
  EXPECT_EQ(state.emo, 1);
  EXPECT_EQ(state.numOpSwitches, 4);
  EXPECT_EQ(state.numCoinMechs, 2);
}

TEST_F(UgciTest, ABoardWithoutTheRevisionBitGetsItsHardwareRevisionSet) {
  // 0xFB has every bit set except 0x04, the revision bit.
  addBoard(/*eepromByte1=*/0xFB);
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(hid.writes(setRev), (std::vector<Bytes>{{0x20, 1, 0}}));
}

// Each case breaks a different stage of the start, and all must end alike: failure, a log line, no
// open handle, and a driver that refuses further calls.
TEST_F(UgciTest, StartFailsCleanlyWhenTheBoardIsMissingOrIncomplete) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* line;
  } cases[] = {
      {"no board", [&] { ids.clear(); hid.reset(); }, "UGCI: board not found"},
      {"a collection that cannot be opened", [&] { hid.setOpenFails(expansion, true); }, "cannot be opened"},
      {"EEPROM unreadable", [&] { hid.setFeatureReport(readEeprom, {0x53}); }, "SetHWRev() : Unable to read EEPROM"},
  };
  for (const Case& c : cases) {
    // reset() is allowed only while no handle is open; the handle check and driver.reset() of the
    // round before see to that.
    hid.reset();
    addBoard();
    // Runs after addBoard() because the lambdas read the ids by reference and need those of this
    // round's board.
    c.spoil();
    // A line found below can then only come from this round.
    log.clear();
    EXPECT_EQ(start(), kDriverFailed) << c.what;
    EXPECT_TRUE(log.contains(c.line)) << c.what;
    // With the expansion board failing to open, the collections that did open must be closed
    // again.
    EXPECT_EQ(handles(), 0) << c.what;
    InputState s{};
    EXPECT_EQ(driver->pollInput(&s), kDriverFailed);
    EXPECT_EQ(driver->setOutput(1), kDriverFailed);
    EXPECT_EQ(driver->closeInput(), kDriverFailed) << "never opened";
    driver.reset();
  }
}

TEST_F(UgciTest, ContractCallsOutsideTheOpenState) {
  addBoard();
  driver = std::make_unique<UgciDriver>(hid, clock);
  // Its valid field is 0, which callerRecord() sets to 1, so the driver refuses it and opens
  // nothing.
  InputState invalid{};
  EXPECT_EQ(driver->initInput(nullptr, &invalid), kDriverFailed);
  EXPECT_EQ(handles(), 0);
  InputState s = callerRecord();
  ASSERT_EQ(driver->initInput(nullptr, &s), kDriverOk);
  InputState again = callerRecord();
  // The refused second init leaves the first session intact: the close that follows still
  // succeeds.
  EXPECT_EQ(driver->initInput(nullptr, &again), kDriverFailed);
  EXPECT_EQ(driver->closeInput(), kDriverOk);
  EXPECT_EQ(hid.writes(expansion).back(), (Bytes{8, 0xFF, 0})) << "outputs off at close";
  EXPECT_EQ(handles(), 0);
  EXPECT_TRUE(log.contains("ugciKeepAlive(): Thread has ended."));
  EXPECT_EQ(driver->closeInput(), kDriverFailed);
}

TEST_F(UgciTest, ABoardWithoutAJoystickCollectionStillServesItsCoins) {
  addBoard(kEepromRevisionBit, /*withJoystick=*/false);
  // The joystick is optional: its absence is logged and the start succeeds, unlike a collection
  // that is present but cannot be opened.
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_TRUE(log.contains("ugciSetJoyCB() : JOYSTICK device not found."));
  send(coin0, coinDrop(5, 0));
  send(coin0, coinDrop(6, 0));
  EXPECT_EQ(poll().coinCount[0], 1);
}

// ------------------------------------------------------------------ reports

TEST_F(UgciTest, JoystickReportGivesAxesHatButtonsAndSwitches) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  // The buttons are 0x565, bits 0, 2, 5, 6, 8 and 10. Bits 0 to 4 are the player buttons, 5 the
  // emergency stop contact, 6 and 7 volume up and down, 8 to 10 the aux switches.
  send(joy, joystick(10, 200, 33, 3, 0b101'0110'0101));
  InputState s = poll();
  EXPECT_EQ(s.axis[0], 10);
  EXPECT_EQ(s.axis[1], 200);
  EXPECT_EQ(s.axis[2], 33) << "byte 4; byte 3 is ignored";
  EXPECT_EQ(s.pov, 9000);
  int expect[5] = {1, 0, 1, 0, 0};
  for (int b = 0; b < 5; ++b) EXPECT_EQ(s.button[b], expect[b]) << b;
  EXPECT_EQ(s.emo, 1);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolUp], 1);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolDown], 0);
  EXPECT_EQ(s.aux[0], 1);
  EXPECT_EQ(s.aux[1], 0);
  EXPECT_EQ(s.aux[2], 1);

  struct Hat {
    uint8_t value;
    int32_t pov;
  } hats[] = {{0, -1}, {1, 0}, {2, 4500}, {5, 18000}, {8, 31500}, {9, -1}, {0xFF, -1}};
  // Values 1 to 8 give (value - 1) * 4500, so 5 is 18000; 0 and anything above 8 mean centred, -1.
  // The button bits are all 0 here, so emo reads 0 too.
  for (const Hat& h : hats) {
    send(joy, joystick(0, 0, 0, h.value, 0));
    EXPECT_EQ(poll().pov, h.pov) << int(h.value);
    EXPECT_EQ(poll().emo, 0);
  }
}

TEST_F(UgciTest, CoinDropCountersBecomeCoinsAndTheSwitchByteDrivesTestAndService) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  // The expected coins are running totals, so each row builds on those before it. A report that
  // brings coins leaves the switches alone, which is why SERV stays 1 when collection 1 jumps to
  // 0xFFFF with switch byte 0.
  struct Step {
    int collection;
    uint16_t counter;
    uint8_t switchByte;
    int32_t coins0, coins1, test, serv;
  } steps[] = {
      {0, 10, 1, 0, 0, 1, 0},   // first report: the reference, no drop, TEST pressed
      {0, 11, 1, 1, 0, 1, 0},   // one coin, TEST unchanged
      {0, 11, 0, 1, 0, 0, 0},   // no drop, TEST released
      {0, 31, 0, 2, 0, 0, 0},   // a jump of 20 counts as one coin
      {0, 34, 0, 5, 0, 0, 0},   // a jump of 3 counts three
      {0, 33, 1, 6, 0, 0, 0},   // backwards: one coin, the switch byte is not read
      {1, 7, 0, 6, 0, 0, 0},    // first report of collection 1 with switch 0: the reference only
      {1, 7, 4, 6, 0, 0, 1},    // SERV from collection 1
      {1, 0xFFFF, 0, 6, 1, 0, 1},
      {1, 0x0001, 0, 6, 3, 0, 1},  // the 16-bit counter wraps: two coins
  };
  // Steps are counted modulo 65536: 0xFFFF to 1 is 2 and gives two coins, while 34 to 33 is 65535,
  // a jump too large to believe, and gives one.
  for (const Step& st : steps) {
    send(st.collection == 0 ? coin0 : coin1, coinDrop(st.counter, st.switchByte));
    InputState s = poll();
    EXPECT_EQ(s.coinCount[0], st.coins0) << st.counter;
    EXPECT_EQ(s.coinCount[1], st.coins1) << st.counter;
    EXPECT_EQ(s.opSwitch[kOpSwitchTest], st.test) << st.counter;
    EXPECT_EQ(s.opSwitch[kOpSwitchServ], st.serv) << st.counter;
  }
  // The third collection is read as well, or send() would time out, but its step from 99 to 100
  // adds nothing to the total of 6 + 3.
  send(coin2, coinDrop(99, 0));
  send(coin2, coinDrop(100, 1));
  InputState s = poll();
  EXPECT_EQ(s.coinCount[0] + s.coinCount[1] + s.coinCount[2] + s.coinCount[3], 9) << "a third coin drop is ignored";
}

TEST_F(UgciTest, SetOutputSendsTheLowEightBitsInvertedToTheExpansionBoard) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  // Only the low byte 0x03 counts, and inverted it is 0xFC; the 0xA5 above it is dropped.
  EXPECT_EQ(driver->setOutput(0xA503), kDriverOk);
  EXPECT_EQ(hid.writes(expansion).back(), (Bytes{8, 0xFC, 0}));
  // A failed write has to reach the caller as a failed setOutput().
  hid.setWriteResult(expansion, hid::kHidError);
  EXPECT_EQ(driver->setOutput(0), kDriverFailed);
}

// ------------------------------------------------------------------ hostile board

TEST_F(UgciTest, ReportsOfTheWrongLengthAreLoggedAndChangeNothing) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  // The starting values are mostly not zero, so a bad report that cleared or overwrote a field
  // would show in the comparison.
  send(joy, joystick(1, 2, 3, 1, 0x21));
  send(coin0, coinDrop(10, 0));
  InputState before = poll();
  // Empty, too short, one byte too long for the joystick, and far too long. The reader's buffer
  // holds one byte more than a report, so the last two are logged only as longer than 8 bytes.
  for (const Bytes& bad : {Bytes{}, Bytes{1, 2, 3}, Bytes(9, 0xEE), Bytes(64, 0x5A)}) {
    send(joy, bad);
    send(coin0, bad);
  }
  InputState after = poll();
  // Compares the whole record, so a change in a field no test names is caught too.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_TRUE(log.contains("UGCI: JOYSTICK report of 3 bytes ignored"));
  EXPECT_TRUE(log.contains("UGCI: JOYSTICK report longer than 8 bytes ignored"));
  EXPECT_TRUE(log.contains("UGCI: COIN DROP 0 report longer than 4 bytes ignored"));
  send(joy, joystick(50, 2, 3, 1, 0x21));
  EXPECT_EQ(poll().axis[0], 50) << "the readers go on";
}

// ------------------------------------------------------------------ keep-alive

TEST_F(UgciTest, AnUnpluggedBoardIsReconnectedWithinASecondOfComingBack) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  // Sets the counter reference to 10, which the check after the reconnect builds on.
  send(coin0, coinDrop(10, 0));
  send(joy, joystick(40, 40, 40, 0, 0x20));

  for (int id : ids) hid.unplug(id);
  // The loss is noticed on a reader thread in real time, which the manual clock does not drive, so
  // the test has to wait for it.
  ASSERT_TRUE(eventually([&] { return driver->reconnecting(); }));
  // Either reader may meet the error first, so one of the two lines is enough.
  EXPECT_TRUE(log.contains("Error: ReadJoyReportFunction() returned ffffffff") ||
              log.contains("Error: ReadCoindropReportFunction() returned ffffffff"));
  EXPECT_EQ(poll().axis[0], 40) << "the last values stay while the board is away";
  EXPECT_EQ(driver->setOutput(1), kDriverFailed);

  // The log is checked right after the advance, so the test relies on advanceMs() returning once
  // the keep-alive's round is done.
  clock.advanceMs(kKeepAlivePeriodMs);
  EXPECT_TRUE(log.contains("ugciKeepAlive() : Re-connect. (1)"));
  EXPECT_TRUE(driver->reconnecting());
  clock.advanceMs(kKeepAlivePeriodMs);
  EXPECT_TRUE(log.contains("ugciKeepAlive() : Re-connect. (2)"));

  // Back with only some of its collections: not yet.
  hid.plug(joy);
  // The joystick and the EEPROM alone do not make a board; the driver must stay in its
  // reconnecting state.
  hid.plug(readEeprom);
  clock.advanceMs(kKeepAlivePeriodMs);
  EXPECT_TRUE(driver->reconnecting());

  for (int id : ids) hid.plug(id);
  clock.advanceMs(kKeepAlivePeriodMs);
  EXPECT_FALSE(driver->reconnecting());
  EXPECT_TRUE(log.contains("ugciKeepAlive() : Connection successfull."));
  EXPECT_EQ(hid.writes(expansion).back(), (Bytes{8, 0xFF, 0})) << "outputs off after the reconnect";

  send(joy, joystick(90, 40, 40, 0, 0x20));
  EXPECT_EQ(poll().axis[0], 90);
  // From 10 to 11 is one coin; a reference taken afresh after the reconnect would have given none.
  send(coin0, coinDrop(11, 0));
  EXPECT_EQ(poll().coinCount[0], 1) << "the counter's reference survives the reconnect";
  EXPECT_EQ(driver->setOutput(1), kDriverOk);

  // And again: a second loss is noticed like the first.
  hid.unplug(coin1);
  // The loss of a single collection is enough to send the whole board into reconnecting.
  ASSERT_TRUE(eventually([&] { return driver->reconnecting(); }));
  hid.plug(coin1);
  clock.advanceMs(kKeepAlivePeriodMs);
  EXPECT_FALSE(driver->reconnecting());
  EXPECT_EQ(driver->closeInput(), kDriverOk);
  EXPECT_EQ(handles(), 0);
}

TEST_F(UgciTest, ClosingWhileTheBoardIsAwayStopsTheKeepAlive) {
  addBoard();
  ASSERT_EQ(start(), kDriverOk);
  for (int id : ids) hid.unplug(id);
  ASSERT_TRUE(eventually([&] { return driver->reconnecting(); }));
  // Closing must end the keep-alive even while it is waiting for the board to return.
  EXPECT_EQ(driver->closeInput(), kDriverOk);
  log.clear();
  // The board is back and five periods pass, so a keep-alive still running would log an attempt
  // and open handles.
  for (int id : ids) hid.plug(id);
  clock.advanceMs(5 * kKeepAlivePeriodMs);
  EXPECT_FALSE(log.contains("Re-connect"));
  EXPECT_EQ(handles(), 0);
}

}  // namespace
}  // namespace krv::input::ugci
