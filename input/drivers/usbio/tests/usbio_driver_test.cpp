// The USB IO card driver on a scripted card: the Joy-Warrior and both IO-Warrior
// interfaces answer byte for byte as the card does, the clock is the manual one, the
// settings store is the world's own.
#include "input/drivers/usbio/usbio_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/scripted_hid_transport.h"
#include "input/drivers/common/testing/driver_test_support.h"
#include "input/drivers/usbio/usbio_card_settings.h"
#include "platform/debug_out.h"

namespace krv::input::usbio {
namespace {

using hid::HidCaps;
using Bytes = std::vector<uint8_t>;
using testing::callerRecord;

// The driver tells the interfaces apart by these lengths and sizes its buffers from them; the
// other capability fields do not matter to these tests.
HidCaps caps(uint16_t in, uint16_t out) {
  HidCaps c;
  c.inputReportLength = in;
  c.outputReportLength = out;
  return c;
}

// Port 3 with the given inputs pressed (active low) and DIP bits 0..3 as given (raw).
uint8_t port3(bool test = false, bool serv = false, bool coin1 = false, bool coin2 = false, uint8_t dipsRaw = 0x0F) {
  // Inputs start high, meaning released, and each pressed one clears its bit. TEST alone with the
  // default DIP bits gives 0xFF & ~0x10 = 0xEF.
  uint8_t p = 0xF0 | (dipsRaw & 0x0F);
  if (test) p &= ~0x10;
  if (serv) p &= ~0x20;
  if (coin1) p &= ~0x40;
  if (coin2) p &= ~0x80;
  return p;
}

// Byte 0 is a leading zero, then each axis follows low byte first: x = 1023 becomes 0xFF, 0x03.
// With the two switch bytes the report is 9 long, the length addCard declares for the Joy-Warrior.
Bytes joyReport(uint16_t x, uint16_t y, uint16_t z, uint8_t b7, uint8_t b8) {
  return {0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), uint8_t(z), uint8_t(z >> 8), b7, b8};
}

// Fixture that puts a real UsbioDriver on a scripted transport and a manual clock. A test calls
// addCard, then start, then feeds reports with sendPin or sendJoy and looks at the result through
// poll. The interface ids stay -1 until addCard sets them, and the send helpers need the matching
// interface to exist and its reader to run.
class UsbioTest : public ::testing::Test {
 protected:
  // The special-mode interface comes first, so the pin interface must be found by its
  // report length.
  // Without `answerDips` the special-mode interface never answers.
  void addCard(bool joyWarrior = true, int ioWarriors = 2, uint8_t dipsRaw = 0x0F, bool answerDips = true) {
    // An id is assigned only for an interface that is added, so a test that calls addCard again
    // must first set all three back to -1 or an old id would be taken for a present interface.
    if (ioWarriors >= 1) special = hid.addInterface(kVendorId, kIoWarriorProductId, caps(8, 8));
    if (joyWarrior) joy = hid.addInterface(kVendorId, kJoyWarriorProductId, caps(9, 0));
    if (ioWarriors >= 2) pin = hid.addInterface(kVendorId, kIoWarriorProductId, caps(5, 5));
    // Port 3 is at index 4 of the reply, after four bytes the driver does not look at; its low
    // four bits carry the DIP switches.
    if (special >= 0 && answerDips)
      hid.replyOnWrite(special, {0xFF, 0xFF, 0xFF, 0xFF, port3(false, false, false, false, dipsRaw), 0, 0, 0});
    // Lets the case without an answer end as a read timeout at once instead of waiting out the
    // driver's transfer time.
    if (special >= 0) hid.setImmediateTimeouts(special, true);
  }
  void makeDriver(UsbioVariant variant = UsbioVariant::kCurrent) {
    driver = std::make_unique<UsbioDriver>(hid, clock, variant);
  }
  // Each start builds a new driver, so nothing but the settings store and the error record carries
  // over from the start before it.
  int start(UsbioVariant variant = UsbioVariant::kCurrent) {
    makeDriver(variant);
    state = callerRecord();
    return driver->initInput(nullptr, &state);
  }
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  InputState poll() {
    InputState s{};
    EXPECT_EQ(driver->pollInput(&s), kDriverOk);
    return s;
  }
  void sendPin(uint8_t p3, uint8_t p1 = 0xFF) {
    // The layout is a leading zero followed by ports 0 to 3. Port 3 holds the switches of the
    // current card and port 1 those of the earlier one, so a test changes one and leaves the other
    // high.
    hid.pushInput(pin, {0, 0x00, p1, 0xFF, p3});
    // The reader thread stamps a pin report with the manual clock when it handles it. Waiting here
    // keeps a later advanceMs from moving the clock while the report is still queued.
    ASSERT_TRUE(hid.waitUntilRead(pin));
  }
  void sendJoy(const Bytes& r) {
    hid.pushInput(joy, r);
    ASSERT_TRUE(hid.waitUntilRead(joy));
  }
  // A press, a stretch of manual time and a release, with only the chosen mechanism's bit low. The
  // count goes up at the release, so one call is one complete pulse.
  void coinPulse(uint32_t ms, int mech = 0) {
    sendPin(port3(false, false, mech == 0, mech == 1));
    clock.advanceMs(ms);
    sendPin(port3());
  }

  testkit::TestWorld world;
  platform::DebugCapture log;
  platform::ManualClock clock;
  hid::ScriptedHidTransport hid;
  int joy = -1, special = -1, pin = -1;
  // Declared after the transport and the clock so that it is destroyed before them: its destructor
  // stops reader threads that still use both.
  std::unique_ptr<UsbioDriver> driver;
  InputState state{};
};

// ------------------------------------------------------------------ contract

TEST_F(UsbioTest, ACompleteCardStartsWithTheDefaultsOfTheContract) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(state.valid, 1);
  EXPECT_EQ(state.numAxes, 3);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(state.axis[a], 511);
    EXPECT_EQ(state.axisMin[a], 0);
    EXPECT_EQ(state.axisMax[a], 1023);
  }
  // The fourth axis is outside numAxes and stays zero from the cleared record, rather than getting
  // the centre value 511.
  EXPECT_EQ(state.axis[3], 0);
  EXPECT_EQ(state.pov, -1);
  EXPECT_EQ(state.numButtons, 9);
  EXPECT_EQ(state.numMotionSwitches, 4);
  EXPECT_EQ(state.emo, 1);
  EXPECT_EQ(state.numOpSwitches, 4);
  EXPECT_EQ(state.numCoinMechs, 2);
  EXPECT_EQ(state.coinCount[0] + state.coinCount[1], 0);
  EXPECT_TRUE(log.contains("HID Device:"));
  EXPECT_TRUE(log.contains("InputReportByteLength=5"));
}

TEST_F(UsbioTest, CallsOutsideTheOpenStateFailAndLeaveTheCallersRecordAlone) {
  addCard();
  makeDriver();
  InputState untouched{};
  // A marker value: a refused poll that wrote to the caller's record would overwrite the 77.
  untouched.axis[0] = 77;
  InputState s = untouched;
  EXPECT_EQ(driver->pollInput(&s), kDriverFailed);
  EXPECT_EQ(s.axis[0], 77);
  EXPECT_EQ(driver->setOutput(0x1), kDriverFailed);

  // A zeroed record has valid = 0, which the driver refuses before it enumerates or opens
  // anything.
  InputState invalid{};
  EXPECT_EQ(driver->initInput(nullptr, &invalid), kDriverFailed);
  EXPECT_EQ(driver->initInput(nullptr, nullptr), kDriverFailed);
  EXPECT_EQ(hid.opens(pin), 0) << "nothing opened for a refused call";

  InputState first = callerRecord();
  ASSERT_EQ(driver->initInput(nullptr, &first), kDriverOk);
  InputState second = callerRecord();
  // The refusal must not disturb the session that is already open, which the closeInput below
  // still ends normally.
  EXPECT_EQ(driver->initInput(nullptr, &second), kDriverFailed) << "already open";
  EXPECT_EQ(driver->pollInput(nullptr), kDriverFailed);
  EXPECT_EQ(driver->closeInput(), kDriverOk);
  EXPECT_EQ(hid.openHandles(pin) + hid.openHandles(joy) + hid.openHandles(special), 0);
  EXPECT_EQ(driver->pollInput(&s), kDriverFailed);
  InputState again = callerRecord();
  EXPECT_EQ(driver->initInput(nullptr, &again), kDriverOk) << "closed, it opens again";
}

// ------------------------------------------------------------------ start-up exchange

TEST_F(UsbioTest, StartWritesAllOutputsOffThenAsksTheSpecialModeInterfaceForAllPins) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  ASSERT_EQ(hid.writes(pin).size(), 1u);
  // After the leading zero, ports 0 and 1 carry the 16 output bits, all off, and ports 2 and 3
  // stay at 0xFF.
  EXPECT_EQ(hid.writes(pin)[0], (Bytes{0, 0, 0, 0xFF, 0xFF}));
  ASSERT_EQ(hid.writes(special).size(), 1u);
  // The command byte goes first and the rest is zero, padded to the interface's 8-byte output
  // report length.
  EXPECT_EQ(hid.writes(special)[0], (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(hid.writes(joy).empty());
}

// The stored byte is the raw nibble inverted under a high nibble of ones: 0b1010 becomes 0b0101
// and is stored as 0xF5. Its low two bits give the control type, here 1. The next two choose the
// motion type together with the control type: 0xF9 gives 4, while 0xF8 and 0xFA give 5.
TEST_F(UsbioTest, DipSwitchesSelectControlTypeMotionTypeAndTheMotionDriver) {
  struct Case {
    uint8_t port3Bits;  // port 3 bits 3..0 as read
    uint32_t dips, controlType, motionType;
    const char* motionDrv;
  } cases[] = {
      {0b1010, 0xF5, 1, 3, "C:\\Korvane\\motionDrv.dll"},
      {0b1111, 0xF0, 0, 0, "C:\\Korvane\\mdi_none.dll"},
      {0b0110, 0xF9, 1, 4, "C:\\Korvane\\motionDrv.dll"},
      {0b0111, 0xF8, 0, 5, "C:\\Korvane\\motionDrv.dll"},
      {0b0101, 0xFA, 2, 5, "C:\\Korvane\\motionDrv.dll"},
      {0b0010, 0xFD, 1, 0, "C:\\Korvane\\mdi_none.dll"},
  };
  for (const Case& c : cases) {
    hid.reset();
    special = joy = pin = -1;
    // The selection is written only when in_dips is absent or differs, so it is removed to make
    // each case start from an absent value.
    deleteSetting(kRootKey, kDipsValue);
    addCard(true, 2, c.port3Bits);
    ASSERT_EQ(start(), kDriverOk);
    EXPECT_EQ(readDword(kRootKey, kDipsValue, 0), c.dips) << int(c.port3Bits);
    EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), c.controlType) << int(c.port3Bits);
    EXPECT_EQ(readDword(kRootKey, kMotionTypeValue, 99), c.motionType) << int(c.port3Bits);
    EXPECT_EQ(readText(kRootKey, kMotionDrvValue, ""), c.motionDrv) << int(c.port3Bits);
    // The readers must be gone before the next round resets the transport they read from.
    driver.reset();
  }
}

TEST_F(UsbioTest, SettingsChangedByHandStayUntilTheDipSwitchesChange) {
  addCard(true, 2, 0b1010);
  ASSERT_EQ(start(), kDriverOk);
  driver.reset();
  // These values contradict what the switches 0b1010 select (ControlType 1 and motionDrv.dll), so
  // a rewrite at the next start would show.
  writeDword(kRootKey, kControlTypeValue, 0);
  writeText(kRootKey, kMotionDrvValue, "C:\\Korvane\\mdi_none.dll");

  hid.replyOnWrite(special, {0xFF, 0xFF, 0xFF, 0xFF, port3(false, false, false, false, 0b1010), 0, 0, 0});
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), 0u) << "same switches: the hand setting stays";
  EXPECT_EQ(readText(kRootKey, kMotionDrvValue, ""), "C:\\Korvane\\mdi_none.dll");
  driver.reset();

  // All four bits high invert to 0, so the stored 0xF5 no longer matches 0xF0 and the whole
  // selection is written again over the hand settings.
  hid.replyOnWrite(special, {0xFF, 0xFF, 0xFF, 0xFF, port3(false, false, false, false, 0b1111), 0, 0, 0});
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(readDword(kRootKey, kDipsValue, 0), 0xF0u);
  EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), 0u);
  EXPECT_EQ(readDword(kRootKey, kMotionTypeValue, 99), 0u);
}

// With no reply the driver leaves the exchange before any DIP handling, so in_dips is never
// created. The start still succeeds, and ControlType gets its fallback of 1 on its own.
TEST_F(UsbioTest, WithoutASpecialModeAnswerTheSettingsStayAndAnAbsentControlTypeBecomesOne) {
  addCard(true, 2, 0x0F, /*answerDips=*/false);
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(readSetting(kRootKey, kDipsValue, nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), 1u);
  EXPECT_TRUE(log.contains("HidDevice(07c0,1582)::read timeout error"));
}

// ------------------------------------------------------------------ failed starts

TEST_F(UsbioTest, AnIncompleteCardAsksForThreeRestartsThenReportsTheCardFailure) {
  addCard(/*joyWarrior=*/false, 2);
  for (uint32_t start_ = 1; start_ <= 3; ++start_) {
    // Removed each round so that the restart bit seen below was set by this start and not left
    // from the one before.
    deleteSetting(kRootKey, kShellStateValue);
    EXPECT_EQ(start(), kDriverFailed);
    EXPECT_EQ(readDword(kRootKey, kCardResetsValue, 0), start_);
    EXPECT_EQ(readDword(kRootKey, kShellStateValue, 0) & kShellRestartRequest, kShellRestartRequest);
    EXPECT_EQ(getError(nullptr), 0u);
  }
  deleteSetting(kRootKey, kShellStateValue);
  // The fourth failure in a row: the count already stands at 3, so this start reports instead of
  // asking for another restart.
  EXPECT_EQ(start(), kDriverFailed);
  std::string message;
  EXPECT_EQ(getError(&message), kErrorFlagError);
  EXPECT_EQ(message, "Input card (IOCARD) failure.\n\nJoy-Warrior device not found.\n");
  EXPECT_EQ(readSetting(kRootKey, kCardResetsValue, nullptr, nullptr), kSettingsNotFound) << "the count starts again";
  EXPECT_EQ(readDword(kRootKey, kShellStateValue, 0), 0u) << "no restart on the reporting start";
  // The two IO-Warrior interfaces were opened before the Joy-Warrior was found missing, so the
  // failed start has to give them back.
  EXPECT_EQ(hid.openHandles(pin) + hid.openHandles(special), 0) << "every device released";
}

TEST_F(UsbioTest, TheCardFailureNamesWhatWasMissing) {
  struct Case {
    bool joyWarrior;
    int ioWarriors;
    const char* message;
  } cases[] = {
      {true, 1, "Input card (IOCARD) failure.\n\nIO-Warrior device count = 1.\n"},
      {false, 1, "Input card (IOCARD) failure.\n\nJoy-Warrior device not found.\nIO-Warrior device count = 1.\n"},
      {true, 0, "Input card (IOCARD) failure.\n\nIO-Warrior device count = 0.\n"},
  };
  for (const Case& c : cases) {
    hid.reset();
    special = joy = pin = -1;
    addCard(c.joyWarrior, c.ioWarriors);
    // Three failures already on record make the very next one the reporting start, without running
    // the restart rounds first.
    writeDword(kRootKey, kCardResetsValue, 3);
    EXPECT_EQ(start(), kDriverFailed);
    std::string message;
    EXPECT_EQ(getError(&message), kErrorFlagError);
    EXPECT_EQ(message, c.message);
    // Clears the error record so that the next case cannot pass on the message left by this one.
    setError(0, nullptr);
  }
}

// A card that is wholly absent is treated differently from one that is partly there: the count of
// 2 is removed, not raised to 3, and neither a restart nor an error follows.
TEST_F(UsbioTest, NoCardAtAllRequestsNoRestartAndAGoodStartClearsTheCount) {
  writeDword(kRootKey, kCardResetsValue, 2);
  EXPECT_EQ(start(), kDriverFailed);
  EXPECT_EQ(readSetting(kRootKey, kCardResetsValue, nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readDword(kRootKey, kShellStateValue, 0), 0u);
  EXPECT_EQ(getError(nullptr), 0u);

  // The count is put back because the failed start above already removed it; the second half must
  // show that a good start removes it too.
  writeDword(kRootKey, kCardResetsValue, 2);
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  EXPECT_EQ(readSetting(kRootKey, kCardResetsValue, nullptr, nullptr), kSettingsNotFound);
}

TEST_F(UsbioTest, AnInterfaceThatCannotBeOpenedCountsAsMissing) {
  addCard();
  // The interface is still enumerated but cannot be opened, so the driver counts one IO-Warrior
  // instead of two and takes the path of an incomplete card.
  hid.setOpenFails(pin, true);
  EXPECT_EQ(start(), kDriverFailed);
  EXPECT_EQ(readDword(kRootKey, kCardResetsValue, 0), 1u);
  EXPECT_EQ(hid.openHandles(joy) + hid.openHandles(special), 0);
}

// ------------------------------------------------------------------ joystick

TEST_F(UsbioTest, JoyWarriorReportGivesAxesButtonsAndSwitches) {
  writeDword(kRootKey, kControlTypeValue, 1);
  addCard(true, 2, 0x0F, /*answerDips=*/false);  // the stored ControlType stays
  ASSERT_EQ(start(), kDriverOk);
  // Byte 7 is 0x65, with bits 0, 2, 5 and 6 set: buttons 0 and 2, EMO and volume up. Byte 8 is
  // 0x55, with bits 0, 2, 4 and 6 set: aux 0 and 2, then buttons 6 and 8.
  sendJoy(joyReport(1023, 0, 0x0200, 0b0110'0101, 0b0101'0101));
  InputState s = poll();
  EXPECT_EQ(s.axis[0], 1023);
  EXPECT_EQ(s.axis[1], 0);
  EXPECT_EQ(s.axis[2], 512);
  int expectButtons[9] = {1, 0, 1, 0, 0, 0, 1, 0, 1};  // byte 7 bits 0-4, then byte 8 bits 3-6
  for (int b = 0; b < 9; ++b) EXPECT_EQ(s.button[b], expectButtons[b]) << b;
  EXPECT_EQ(s.emo, 1);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolUp], 1);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolDown], 0);
  EXPECT_EQ(s.aux[0], 1);
  EXPECT_EQ(s.aux[1], 0);
  EXPECT_EQ(s.aux[2], 1);
  EXPECT_EQ(s.pov, -1) << "control type 1 has no hat";
}

// The hat is in hundredths of a degree clockwise from up: up with right is 4500, down with left
// 22500, left alone 27000 and nothing pressed -1. Up and down together give 0, so up wins.
TEST_F(UsbioTest, ControlTypeZeroReadsTheHatFromByteEight) {
  struct Case {
    uint8_t bits;  // byte 8 bits 3..6: up, right, down, left
    int32_t pov;
  } cases[] = {{0x08 | 0x10, 4500}, {0x00, -1}, {0x20 | 0x40, 22500}, {0x08 | 0x20, 0}, {0x40, 27000}};
  for (const Case& c : cases) {
    hid.reset();
    special = joy = pin = -1;
    // The control type is read once at start, so it has to be stored before the driver starts; the
    // missing DIP answer keeps it from being replaced.
    writeDword(kRootKey, kControlTypeValue, 0);
    addCard(true, 2, 0x0F, false);
    ASSERT_EQ(start(), kDriverOk);
    sendJoy(joyReport(0, 0, 0, 0x20, c.bits));
    InputState s = poll();
    EXPECT_EQ(s.pov, c.pov) << int(c.bits);
    // The same four bits are buttons 5 to 8 under control type 1, so here they must not show up
    // twice.
    for (int b = 5; b < 9; ++b) EXPECT_EQ(s.button[b], 0);
    driver.reset();
  }
}

TEST_F(UsbioTest, OtherControlTypesIgnoreTheUpperBitsOfByteEight) {
  writeDword(kRootKey, kControlTypeValue, 2);
  addCard(true, 2, 0x0F, false);
  ASSERT_EQ(start(), kDriverOk);
  // 0x78 sets bits 3 to 6 of byte 8, which would be four buttons under type 1 or hat directions
  // under type 0.
  sendJoy(joyReport(0, 0, 0, 0, 0x78));
  InputState s = poll();
  EXPECT_EQ(s.pov, -1);
  for (int b = 5; b < 9; ++b) EXPECT_EQ(s.button[b], 0);
  EXPECT_EQ(s.emo, 0) << "emo bit clear: emergency stop";
}

// ------------------------------------------------------------------ switches and coins

TEST_F(UsbioTest, TestAndServiceAreActiveLowOnPortThree) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  // Only bit 4 is low (0xEF), so TEST reads 1 while SERVICE, on bit 5, stays 0.
  sendPin(port3(true, false));
  EXPECT_EQ(poll().opSwitch[kOpSwitchTest], 1);
  EXPECT_EQ(poll().opSwitch[kOpSwitchServ], 0);
  sendPin(port3(false, true));
  EXPECT_EQ(poll().opSwitch[kOpSwitchTest], 0);
  EXPECT_EQ(poll().opSwitch[kOpSwitchServ], 1);
}

// The limit is exclusive: 30 ms counts nothing and 31 ms counts one. The running total ends at 3
// for the five pulses, as the cases share one driver and its count never goes back.
TEST_F(UsbioTest, ACoinPulseCountsOnItsReleaseWhenItLastedLongerThanThirtyMilliseconds) {
  struct Case {
    uint32_t ms;
    int32_t counted;
  } cases[] = {{20, 0}, {30, 0}, {31, 1}, {40, 1}, {500, 1}};
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  int32_t total = 0;
  for (const Case& c : cases) {
    sendPin(port3(false, false, true));
    clock.advanceMs(c.ms);
    EXPECT_EQ(poll().coinCount[0], total) << "nothing while the coin is still in the switch";
    sendPin(port3());
    total += c.counted;
    EXPECT_EQ(poll().coinCount[0], total) << c.ms << " ms";
    // Released time between pulses, so that the next press starts from a settled switch.
    clock.advanceMs(100);
  }
  EXPECT_EQ(poll().coinCount[1], 0);
}

TEST_F(UsbioTest, PulsesBetweenTwoPollsAreCarriedOnBothMechanisms) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  // No poll happens between the three pulses. The count lives in the driver's record, so a caller
  // that polls late sees 2 and 1 rather than a single event.
  coinPulse(40, 0);
  coinPulse(40, 1);
  coinPulse(45, 0);
  InputState s = poll();
  EXPECT_EQ(s.coinCount[0], 2);
  EXPECT_EQ(s.coinCount[1], 1);
}

TEST_F(UsbioTest, ReportsThatRepeatAPressedCoinDoNotRestartItsPulse) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  sendPin(port3(false, false, true));
  clock.advanceMs(25);
  // The pulse began at 0 ms and this report arrives at 25 ms. If it restarted the pulse, the
  // release at 35 ms would leave only 10 ms and the coin would be lost.
  sendPin(port3(true, false, true));  // TEST pressed meanwhile; the coin is still in
  clock.advanceMs(10);
  sendPin(port3());
  EXPECT_EQ(poll().coinCount[0], 1) << "35 ms from the first press";
}

// ------------------------------------------------------------------ lamps

TEST_F(UsbioTest, SetOutputWritesPortsZeroAndOneAndKeepsTheInputPortsHigh) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  // Port 0 takes bits 0 to 7 (0xA5) and port 1 bits 8 to 15 (0x45); the bits above 15 are dropped.
  EXPECT_EQ(driver->setOutput(0x12345A5), kDriverOk);
  EXPECT_EQ(hid.writes(pin).back(), (Bytes{0, 0xA5, 0x45, 0xFF, 0xFF}));
  EXPECT_EQ(driver->setOutput(0x8000), kDriverOk) << "the coin meter is port 1 bit 7";
  EXPECT_EQ(hid.writes(pin).back(), (Bytes{0, 0x00, 0x80, 0xFF, 0xFF}));
}

TEST_F(UsbioTest, SetOutputFailsOnlyWhenNoByteReachedTheCard) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  // Two of five bytes is a partial write: it is logged, yet the call still succeeds, since only a
  // result of zero counts as a failure.
  hid.setWriteResult(pin, 2);
  EXPECT_EQ(driver->setOutput(1), kDriverOk);
  EXPECT_TRUE(log.contains("HidDevice(07c0,1582)::write Error (2/5 bytes written)"));
  hid.setWriteResult(pin, hid::kHidTimeout);
  EXPECT_EQ(driver->setOutput(1), kDriverFailed);
  EXPECT_TRUE(log.contains("HidDevice(07c0,1582)::write timeout error"));
  hid.setWriteResult(pin, hid::kHidError);
  EXPECT_EQ(driver->setOutput(1), kDriverFailed);
}

// ------------------------------------------------------------------ hostile card

TEST_F(UsbioTest, AShortOrLongReportIsSkippedAndItsReaderReadsOn) {
  // A 10-byte report shows as 10 of 9 because the reader's buffer has one spare byte. The empty
  // report is a read of 0 bytes, which is a wrong length and not a timeout.
  struct Case {
    bool onPin;
    Bytes report;
    const char* line;
  } cases[] = {
      {false, {0, 1, 2}, "HidDevice(07c0,1126)::inputThread Error (3/9 bytes read)"},
      {false, Bytes(10, 0), "HidDevice(07c0,1126)::inputThread Error (10/9 bytes read)"},
      {true, {0, 0, 0, 0}, "HidDevice(07c0,1582)::inputThread Error (4/5 bytes read)"},
      {true, {}, "HidDevice(07c0,1582)::inputThread Error (0/5 bytes read)"},
  };
  for (const Case& c : cases) {
    hid.reset();
    special = joy = pin = -1;
    addCard();
    ASSERT_EQ(start(), kDriverOk);
    InputState before = poll();
    int id = c.onPin ? pin : joy;
    hid.pushInput(id, c.report);
    ASSERT_TRUE(hid.waitUntilRead(id)) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    InputState after = poll();
    // Compares the whole record, so a bad report that changed even one unrelated field would be
    // noticed.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.line;
    // The same reader goes on: a coin after the bad report still counts.
    if (c.onPin) {
      coinPulse(50);
      EXPECT_EQ(poll().coinCount[0], 1) << c.line;
    } else {
      sendJoy(joyReport(3, 4, 5, 0x20, 0));
      EXPECT_EQ(poll().axis[0], 3) << c.line;
    }
    driver.reset();
  }
}

TEST_F(UsbioTest, ACardThatDisappearsKeepsTheLastValuesAndClosesCleanly) {
  addCard();
  ASSERT_EQ(start(), kDriverOk);
  sendJoy(joyReport(100, 200, 300, 0x21, 0));
  // The release of this coin can never arrive, and a pulse counts only on release, so the count
  // below must stay 0.
  sendPin(port3(false, false, true));  // a coin in the switch as the card goes
  hid.unplug(joy);
  hid.unplug(pin);
  hid.unplug(special);
  // Unlike a report of the wrong length, a read error ends the reader, so the test waits for both
  // threads to be gone before it looks at the record.
  ASSERT_TRUE(hid.waitUntilNoReader(joy));
  ASSERT_TRUE(hid.waitUntilNoReader(pin));
  EXPECT_TRUE(log.contains("HidDevice(07c0,1126)::inputThread Error"));
  // Polling goes on succeeding from the stored record, while setOutput fails because it has to
  // reach the device.
  InputState s = poll();
  EXPECT_EQ(s.axis[0], 100);
  EXPECT_EQ(s.button[0], 1);
  EXPECT_EQ(s.coinCount[0], 0);
  EXPECT_EQ(driver->setOutput(1), kDriverFailed);
  EXPECT_EQ(driver->closeInput(), kDriverOk);
}

// ------------------------------------------------------------------ earlier card

TEST_F(UsbioTest, TheEarlierCardReadsItsSwitchesFromPortOneAndKeepsThoseOutputsHigh) {
  addCard(true, 2, 0b1010);
  ASSERT_EQ(start(UsbioVariant::kEarlier), kDriverOk);
  // Port 1's high nibble is input on this card, so it is written as ones even with all outputs
  // off: 0xF0 instead of 0.
  EXPECT_EQ(hid.writes(pin)[0], (Bytes{0, 0, 0xF0, 0xFF, 0xFF}));
  // Port 1 would get 0x0F from bits 8 to 11; with the input nibble forced high it becomes 0xFF.
  EXPECT_EQ(driver->setOutput(0x0F0F), kDriverOk);
  EXPECT_EQ(hid.writes(pin).back(), (Bytes{0, 0x0F, 0xFF, 0xFF, 0xFF}));

  sendPin(/*port3=*/0x0F, /*port1=*/0xFF & ~0x10);  // port 3 low means nothing here
  EXPECT_EQ(poll().opSwitch[kOpSwitchTest], 1);
  EXPECT_EQ(poll().opSwitch[kOpSwitchServ], 0);
  // Bit 6 of port 1 is coin 1, the same bit it has on port 3 of the current card; 40 ms is above
  // the pulse limit.
  sendPin(0xFF, 0xFF & ~0x40);
  clock.advanceMs(40);
  sendPin(0xFF, 0xFF);
  EXPECT_EQ(poll().coinCount[0], 1);
}

// The scripted DIP bits 0b1010 would store 0xF5 on the current card. Here in_dips becomes 1, which
// only marks that the fixed selection was made, so the second start leaves the hand setting alone.
TEST_F(UsbioTest, TheEarlierCardSelectsNoMotionPlatformOnceInsteadOfReadingDipSwitches) {
  addCard(true, 2, 0b1010);
  ASSERT_EQ(start(UsbioVariant::kEarlier), kDriverOk);
  EXPECT_EQ(readDword(kRootKey, kDipsValue, 0), 1u);
  EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), 1u);
  EXPECT_EQ(readDword(kRootKey, kMotionTypeValue, 99), 0u);
  EXPECT_EQ(readText(kRootKey, kMotionDrvValue, ""), "C:\\Korvane\\mdi_none.dll");
  driver.reset();
  writeDword(kRootKey, kControlTypeValue, 0);  // by hand: stays while in_dips is 1
  hid.replyOnWrite(special, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  ASSERT_EQ(start(UsbioVariant::kEarlier), kDriverOk);
  EXPECT_EQ(readDword(kRootKey, kControlTypeValue, 99), 0u);
}

TEST_F(UsbioTest, TheEarlierCardCountsNoRestartsForAMissingCard) {
  addCard(false, 2);
  // A count of 3 would make the current card report its failure on this start; the earlier one
  // must leave the count, ShellState and the error record untouched.
  writeDword(kRootKey, kCardResetsValue, 3);
  EXPECT_EQ(start(UsbioVariant::kEarlier), kDriverFailed);
  EXPECT_EQ(readDword(kRootKey, kCardResetsValue, 0), 3u);
  EXPECT_EQ(readSetting(kRootKey, kShellStateValue, nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(getError(nullptr), 0u);
}

}  // namespace
}  // namespace krv::input::usbio
