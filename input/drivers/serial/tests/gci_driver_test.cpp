// The serial GCI driver against a board simulated at the far end of a pseudo-terminal (a
// real tty); the driver's pauses run on the manual clock.
#include "input/drivers/serial/gci_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/testing/driver_test_support.h"
#include "input/drivers/serial/tests/gci_board.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::input::gci {
namespace {

using testing::GciBoard;
using testing::openSequence;
using testing::packet;
using testing::PacketFields;
using krv::input::testing::callerRecord;
using krv::input::testing::eventually;

// Members are destroyed in reverse order, so the driver goes first, while the clock, the pause
// list and the board that its reader thread uses still exist. For the same reason `world` stands
// before `board`, whose link lies in the world's folder.
class GciTest : public ::testing::Test {
 protected:
  GciTest() {
    writeText(kRootKey, kSerialPortSetting, board.portName());
    GciDriver::Options o;
    // Runs on the test's thread during initInput and on the reader thread during a re-open, hence
    // the lock around the list. A pause of 2000 ms moves only the manual clock and costs about 1
    // ms of real time.
    o.pause = [this](uint32_t ms, const std::atomic<bool>& stop) {
      {
        std::lock_guard lock(pausesMutex);
        pauses.push_back(ms);
      }
      clock.advanceMs(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the board side run
      return !stop.load();
    };
    // These limits run in real time, because the port measures its reads with steady_clock and not
    // with the manual clock. Short values let a partial packet be judged after about 200 ms.
    o.timeouts = {200, 200};
    options = o;
  }
  // The options are copied into the driver here and the port setting is read in initInput, so a
  // test must change either one before calling this.
  int start() {
    driver = std::make_unique<GciDriver>(options);
    state = callerRecord();
    return driver->initInput(nullptr, &state);
  }
  InputState poll() {
    InputState s{};
    EXPECT_EQ(driver->pollInput(&s), kDriverOk);
    return s;
  }
  // Sends packets and waits until the driver took them: a last packet with a changed X
  // marks the end.
  void sendAndWait(const std::vector<std::vector<uint8_t>>& packets) {
    for (const auto& p : packets) board.send(p);
    PacketFields marker;
    // The marker values run 1, 2, 3 and so on, while the other packets keep the default X of 127
    // unless a test sets it, so they can't end the wait early. One reader takes the packets in
    // order, so once the marker shows, those before it were handled. The marker also resets
    // buttons, hat and switches to rest; only the coin counts outlast it.
    marker.x = ++markerX_;
    board.send(packet(marker));
    ASSERT_TRUE(eventually([&] { return poll().axis[0] == markerX_; }));
  }
  std::vector<uint32_t> pausesSoFar() {
    std::lock_guard lock(pausesMutex);
    return pauses;
  }

  testkit::TestWorld world;
  platform::DebugCapture log;
  GciBoard board{world.path("ttyGCI")};
  platform::ManualClock clock;
  std::mutex pausesMutex;
  std::vector<uint32_t> pauses;
  GciDriver::Options options;
  std::unique_ptr<GciDriver> driver;
  InputState state{};
  uint8_t markerX_ = 0;
};

TEST(GciPacket, TheCheckNibbleCoversTheTypeAndBothNibblesOfBytesOneToThirteen) {
  auto p = packet(PacketFields{});
  EXPECT_TRUE(isValidPacket(p.data(), p.size()));
  for (size_t i = 1; i < kPacketLength; ++i) {
    // One bit in the low nibble and one in the high nibble. The plain packet has byte 0 = 0x09:
    // three times 7^F = 8, then the 1 of byte 10. With byte 1 flipped from 0x7F to 0x7E the sum
    // becomes 8, which no longer matches the 9.
    for (uint8_t flip : {0x01, 0x10}) {
      auto bad = p;
      bad[i] ^= flip;
      EXPECT_FALSE(isValidPacket(bad.data(), bad.size())) << i << " " << int(flip);
    }
  }
  PacketFields t2;
  t2.type = 2;
  auto type2 = packet(t2);
  EXPECT_TRUE(isValidPacket(type2.data(), type2.size()));
  // packet() computes a correct check nibble for these types too, so only the type can be the
  // ground for refusing them.
  for (uint8_t type : {1, 3, 0xF}) {
    PacketFields other;
    other.type = type;
    auto q = packet(other);
    EXPECT_FALSE(isValidPacket(q.data(), q.size())) << "type " << int(type);
  }
  EXPECT_FALSE(isValidPacket(p.data(), 13));
  EXPECT_FALSE(isValidPacket(nullptr, 14));
}

// ------------------------------------------------------------------ opening

TEST_F(GciTest, StartWritesTheDefaultsAndOpensThePortWithTheBoardCommands) {
  ASSERT_TRUE(board.ok());
  // Left over on the line from before: dropped at open, so the first packet is read whole.
  board.send({0x12, 0x34, 0x56, 0x78, 0x9A});
  InputState caller{};
  // A value other than 0 is enough for the record to be accepted, and initInput must replace it
  // with 1.
  caller.valid = 5;
  caller.button[9] = 1;  // stale entries are cleared
  driver = std::make_unique<GciDriver>(options);
  ASSERT_EQ(driver->initInput(nullptr, &caller), kDriverOk);
  EXPECT_EQ(caller.valid, 1);
  EXPECT_EQ(caller.numAxes, 3);
  EXPECT_EQ(caller.axis[0], 127);
  EXPECT_EQ(caller.axisMax[2], 255);
  EXPECT_EQ(caller.pov, -1);
  EXPECT_EQ(caller.numButtons, 5);
  EXPECT_EQ(caller.button[9], 0);
  EXPECT_EQ(caller.numMotionSwitches, 3);
  EXPECT_EQ(caller.emo, 1);
  EXPECT_EQ(caller.numOpSwitches, 4);
  EXPECT_EQ(caller.numCoinMechs, 2);

  ASSERT_TRUE(board.waitFor(openSequence()));
  // waitFor only looks for the sequence somewhere in the bytes; the equality also rules out
  // anything sent before it.
  EXPECT_EQ(board.seen(), openSequence());
  EXPECT_EQ(pausesSoFar(), std::vector<uint32_t>{50}) << "the settle pause before discarding";

  // Line settings belong to the terminal and not to one descriptor, so the board's own slave
  // descriptor shows what the driver set.
  termios t{};
  ASSERT_EQ(tcgetattr(board.slaveFd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B19200);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

  // If the five stale bytes had stayed, the first 14-byte read would begin with 0x12, whose type 1
  // is not valid, and the port would have been re-opened. A count of 0 shows that they were
  // dropped.
  sendAndWait({});
  EXPECT_EQ(driver->reopens(), 0);
}

TEST_F(GciTest, AMissingPortFailsAfterThreeAttemptsTwoSecondsApart) {
  writeText(kRootKey, kSerialPortSetting, world.path("ttyNone"));
  uint32_t before = clock.tickMs();
  EXPECT_EQ(start(), kDriverFailed);
  // Three attempts have two pauses between them and none after the last, which gives 2 x 2000 =
  // 4000 ms on the manual clock.
  EXPECT_EQ(pausesSoFar(), (std::vector<uint32_t>{2000, 2000}));
  EXPECT_EQ(clock.tickMs() - before, 4000u) << "about four seconds";
  EXPECT_TRUE(log.contains("GCI: no board on"));
  InputState s{};
  EXPECT_EQ(driver->pollInput(&s), kDriverFailed);
  EXPECT_EQ(driver->closeInput(), kDriverFailed);
}

TEST_F(GciTest, TheDefaultPortIsTheFirstSerialPort) {
  deleteSetting(kRootKey, kSerialPortSetting);
  std::string opened;
  // Stands in for openGciPort, so the test sees the default name without touching a real device.
  options.opener = [&](const std::string& device) -> std::unique_ptr<GciPort> {
    opened = device;
    return nullptr;
  };
  EXPECT_EQ(start(), kDriverFailed);
  EXPECT_EQ(opened, "/dev/ttyS0");
}

TEST_F(GciTest, ContractCallsOutsideTheOpenState) {
  driver = std::make_unique<GciDriver>(options);
  InputState untouched{};
  untouched.axis[0] = 9;
  EXPECT_EQ(driver->pollInput(&untouched), kDriverFailed);
  EXPECT_EQ(untouched.axis[0], 9);
  InputState invalid{};
  EXPECT_EQ(driver->initInput(nullptr, &invalid), kDriverFailed);
  EXPECT_TRUE(board.received(50).empty()) << "nothing opened for a refused call";
  ASSERT_EQ(start(), kDriverOk);
  InputState again = callerRecord();
  EXPECT_EQ(driver->initInput(nullptr, &again), kDriverFailed);
  ASSERT_TRUE(board.waitFor(openSequence()));
  // The opening sequence contains "100\r" as well; without this the wait below would find that one
  // and prove nothing about closing.
  board.forget();
  EXPECT_EQ(driver->closeInput(), kDriverOk);
  EXPECT_TRUE(board.waitFor("100\r")) << "event packets stopped at close";
  EXPECT_EQ(driver->closeInput(), kDriverFailed);
}

// ------------------------------------------------------------------ packets

TEST_F(GciTest, AValidPacketGivesAxesButtonsHatAndSwitches) {
  ASSERT_EQ(start(), kDriverOk);
  PacketFields f;
  f.x = 200;
  f.y = 3;
  f.throttle = 0;
  f.byte9 = 0x80 | 0x05 | 0x20;  // button 0, buttons 1 and 3, hat up
  f.byte10 = 0x02 | 0x04 | 0x10 | 0x40;  // button 4, AUX1, TEST, VOLDOWN; emo open
  board.send(packet(f));
  ASSERT_TRUE(eventually([&] { return poll().axis[0] == 200; }));
  InputState s = poll();
  EXPECT_EQ(s.axis[1], 3);
  EXPECT_EQ(s.axis[2], 0);
  // Button 0 comes from 0x80 and buttons 1 to 3 from the low bits of byte 9, where the one for
  // button 2 is clear; button 4 comes from byte 10.
  int expect[5] = {1, 1, 0, 1, 1};
  for (int b = 0; b < 5; ++b) EXPECT_EQ(s.button[b], expect[b]) << b;
  EXPECT_EQ(s.pov, 0);
  EXPECT_EQ(s.emo, 0);
  EXPECT_EQ(s.aux[0], 1);
  EXPECT_EQ(s.aux[1], 0);
  EXPECT_EQ(s.opSwitch[kOpSwitchTest], 1);
  EXPECT_EQ(s.opSwitch[kOpSwitchServ], 0);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolUp], 0);
  EXPECT_EQ(s.opSwitch[kOpSwitchVolDown], 1);
}

TEST_F(GciTest, OnlyASingleHatDirectionIsAPosition) {
  ASSERT_EQ(start(), kDriverOk);
  struct Case {
    uint8_t bits;
    int32_t pov;
  } cases[] = {{0x20, 0}, {0x10, 9000}, {0x40, 18000}, {0x08, 27000}, {0x30, -1}, {0x60, -1}, {0x00, -1}, {0x78, -1}};
  for (const Case& c : cases) {
    PacketFields f;
    f.byte9 = c.bits;
    // Gives each case its own X, for example 42 for 0x20 and 58 for 0x30. Several cases in a row
    // expect -1, so without it a poll could pass on the hat of the packet before.
    f.x = static_cast<uint8_t>(10 + c.bits);
    board.send(packet(f));
    ASSERT_TRUE(eventually([&] { return poll().axis[0] == f.x; })) << int(c.bits);
    EXPECT_EQ(poll().pov, c.pov) << int(c.bits);
  }
}

TEST_F(GciTest, EveryValidPacketWithACoinBitAddsOneCoin) {
  ASSERT_EQ(start(), kDriverOk);
  PacketFields coin1, coin2, both, none;
  coin1.byte12 = 0x20;
  coin2.byte12 = 0x10;
  both.byte12 = 0x30;
  // Coin 1 is set in two packets of its own and in `both`, which makes 3; coin 2 in one and in
  // `both`, which makes 2. The closing marker has no coin bit and adds nothing.
  sendAndWait({packet(coin1), packet(coin1), packet(none), packet(coin2), packet(both)});
  InputState s = poll();
  EXPECT_EQ(s.coinCount[0], 3) << "a coin bit held over packets counts in each";
  EXPECT_EQ(s.coinCount[1], 2);
}

TEST_F(GciTest, PollWritesOnlyTheBoardsFieldsIntoTheCallersRecord) {
  ASSERT_EQ(start(), kDriverOk);
  sendAndWait({});
  // Values the board never gives, so any write by pollInput to these fields would show.
  InputState caller{};
  caller.numAxes = 42;
  caller.axisMin[0] = -5;
  caller.aux[2] = 1;
  caller.numCoinMechs = 9;
  ASSERT_EQ(driver->pollInput(&caller), kDriverOk);
  EXPECT_EQ(caller.numAxes, 42);
  EXPECT_EQ(caller.axisMin[0], -5);
  EXPECT_EQ(caller.aux[2], 1) << "AUX3 is not the board's";
  EXPECT_EQ(caller.numCoinMechs, 9);
  EXPECT_EQ(caller.axis[0], markerX_);
  EXPECT_EQ(caller.emo, 1);
}

// ------------------------------------------------------------------ bad packets

TEST_F(GciTest, ABadCheckNibbleReopensThePortAndChangesNoInput) {
  ASSERT_EQ(start(), kDriverOk);
  sendAndWait({});
  InputState before = poll();
  ASSERT_TRUE(board.waitFor(openSequence()));
  board.forget();

  PacketFields f;
  f.x = 250;
  f.byte12 = 0x20;
  auto bad = packet(f);
  // Flips a bit of the check nibble only; the type stays 0. X and the coin bit are set so that a
  // packet wrongly applied would show in the comparison.
  bad[0] ^= 0x01;
  board.send(bad);
  ASSERT_TRUE(board.waitFor(std::string("100\r") + openSequence())) << "closed with 100, opened again";
  EXPECT_TRUE(eventually([&] { return driver->reopens() == 1; }));
  InputState after = poll();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_TRUE(log.contains("GCI: bad packet"));

  sendAndWait({});  // in step again
  EXPECT_EQ(poll().coinCount[0], 0);
}

TEST_F(GciTest, APartialPacketIsBadOnceTheLineFallsSilentButSilenceAloneIsNot) {
  ASSERT_EQ(start(), kDriverOk);
  sendAndWait({});
  // A real sleep, long enough for about three reads to run out with nothing received.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * options.timeouts.totalMs));
  EXPECT_EQ(driver->reopens(), 0) << "read time-outs with nothing received are ignored";

  PacketFields f;
  f.x = 77;
  auto p = packet(f);
  board.send({p.begin(), p.begin() + 5});
  ASSERT_TRUE(eventually([&] { return driver->reopens() == 1; }));
  EXPECT_TRUE(log.contains("GCI: 5 of 14 packet bytes came"));
  // The X of 77 was in byte 1 and so did arrive, but a short read must not be applied in part.
  EXPECT_EQ(poll().axis[0], markerX_);
}

TEST_F(GciTest, GarbageOnTheLineNeverChangesAnInputAndTheBoardIsReadAgainAfterwards) {
  ASSERT_EQ(start(), kDriverOk);
  sendAndWait({});
  InputState before = poll();
  // Every byte at 0x30 or above: none can start a packet, so nothing here is valid.
  std::mt19937 rng(7);
  size_t sent = 0;
  // A byte takes 10 bits on the line with its start and stop bits, so 19200 baud carries 1920
  // bytes a second and 24000 bytes last 12.5 s.
  while (sent < 24000) {  // more than 10 s of the line at 19200 baud
    std::vector<uint8_t> chunk(1 + rng() % 200);
    for (auto& b : chunk) b = static_cast<uint8_t>(0x30 + rng() % 0xD0);
    board.send(chunk);
    sent += chunk.size();
    if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(eventually([&] { return driver->reopens() > 0; }));
  InputState after = poll();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // Once the line is quiet, the board is heard again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A packet sent while the port is being re-opened can be discarded, so it is repeated until one
  // gets through.
  for (int attempt = 0; attempt < 20 && poll().axis[0] != 99; ++attempt) {
    PacketFields f;
    f.x = 99;
    board.send(packet(f));
    eventually([&] { return poll().axis[0] == 99; }, 300);
  }
  EXPECT_EQ(poll().axis[0], 99);
  EXPECT_EQ(driver->closeInput(), kDriverOk);
}

TEST_F(GciTest, RandomBytesOnTheLineAreSurvived) {
  ASSERT_EQ(start(), kDriverOk);
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> chunk(1 + rng() % 100);
    // Unlike the test above, any byte value can occur and a valid packet may form by chance, so
    // only the range of the values is checked and not that they stayed the same.
    for (auto& b : chunk) b = static_cast<uint8_t>(rng());
    board.send(chunk);
  }
  InputState s{};
  EXPECT_EQ(driver->pollInput(&s), kDriverOk);
  for (int b = 0; b < 16; ++b) EXPECT_TRUE(s.button[b] == 0 || s.button[b] == 1);
  EXPECT_EQ(driver->closeInput(), kDriverOk);
}

TEST_F(GciTest, APortThatGoesAwayIsRetriedEveryTwoSecondsAndTheLastValuesStay) {
  ASSERT_EQ(start(), kDriverOk);
  sendAndWait({});
  board.unplug();
  ASSERT_TRUE(eventually([&] {
    auto p = pausesSoFar();
    // The pause between attempts in initInput is also 2000 ms, but an open that succeeds at once
    // adds none, so these come from the reader. The second one shows that it keeps trying.
    return std::count(p.begin(), p.end(), kReopenRetryMs) >= 2;
  }));
  EXPECT_TRUE(log.contains("GCI: reading"));
  EXPECT_TRUE(log.contains("re-opening"));
  EXPECT_EQ(poll().axis[0], markerX_);
  // The driver still counts as open while its port is gone, so polling and closing must succeed.
  EXPECT_EQ(driver->closeInput(), kDriverOk);
}

}  // namespace
}  // namespace krv::input::gci
