// VCR control through a real pseudo-terminal: the port end is opened as the server opens
// a serial port, the recorder's end reads what it would receive.
#include "input/server/vcr/vcr_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"

namespace krv::input {
namespace {

// The two ends of a pseudo-terminal; the slave is the "serial port".
struct PtyPair {
  // -1 marks an end that is not open, so the destructor skips it when openpty fails. slaveName
  // then stays empty as well.
  int master = -1, slave = -1;
  std::string slaveName;
  PtyPair() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) slaveName = name;
    // The port end is reopened by the code under test; this one only keeps the pair alive.
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Collects bytes until the line has been quiet for 200 ms. The wait is in real time, not on the
  // rig's manual clock, so a check that nothing was sent costs 200 ms.
  std::vector<uint8_t> readAvailable() {
    std::vector<uint8_t> out;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) break;
      uint8_t buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
};

// A line that notes when RTS changes and bytes are written, and passes everything on.
struct Event {
  // One call on the line. The tick comes from the manual clock and bytes is 0 for everything but a
  // write.
  std::string what;
  uint32_t tick;
  size_t bytes;
};

// Sits between VcrControl and the real port, so a test can check the order and time of calls that
// the pseudo-terminal's other end cannot see, such as RTS changes.
class RecordingLine final : public SerialLine {
 public:
  RecordingLine(std::unique_ptr<SerialLine> real, platform::Clock& clock, std::vector<Event>& log)
      : real_(std::move(real)), clock_(clock), log_(log) {}
  bool setRts(bool on) override {
    log_.push_back({on ? "rts on" : "rts off", clock_.tickMs(), 0});
    // The result is dropped and true returned, because a pseudo-terminal has no RTS line to
    // switch.
    real_->setRts(on);
    return true;
  }
  long write(const uint8_t* data, size_t size) override {
    log_.push_back({"write", clock_.tickMs(), size});
    return real_->write(data, size);
  }
  void discardInput() override {
    log_.push_back({"discard", clock_.tickMs(), 0});
    real_->discardInput();
  }

 private:
  std::unique_ptr<SerialLine> real_;
  platform::Clock& clock_;
  std::vector<Event>& log_;
};

// The parts of one test. vcr is declared last because its callbacks use clock, log and opens; it
// is therefore built after them and destroyed before them.
struct VcrRig {
  platform::ManualClock clock;
  PtyPair pty;
  std::vector<Event> log;
  int opens = 0;
  VcrControl vcr{clock,
                 [this](const std::string& device) -> std::unique_ptr<SerialLine> {
                   // Counts attempts, including those where the port cannot be opened.
                   ++opens;
                   auto real = openSerialLine(device);
                   if (!real) return nullptr;
                   return std::make_unique<RecordingLine>(std::move(real), clock, log);
                 },
                 [this](uint32_t ms) { clock.advanceMs(ms); }};
  // Advances like the poll tick does: 100 ms, then the timer step.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(100);
      vcr.timerStep();
    }
  }
};

// The expected short packet for the default address 32: its high byte 0 leaves 0x40, its low byte
// is 0x20.
std::vector<uint8_t> packet(uint8_t command) { return {0x05, 0x01, 0x40, 0x20, command, 0x00}; }

TEST(VcrControl, PlayStartsAndPlayOverReachTheRecorderAsSixBytePackets) {
  VcrRig rig;
  ASSERT_FALSE(rig.pty.slaveName.empty());
  rig.vcr.configure(true, rig.pty.slaveName);
  ASSERT_TRUE(rig.vcr.portOpen());
  rig.vcr.playStarts();
  // Reading also empties the line, so the next check sees only the second packet.
  EXPECT_EQ(rig.pty.readAvailable(), packet(31));
  rig.vcr.playOverNow();
  EXPECT_EQ(rig.pty.readAvailable(), packet(27));
}

TEST(VcrControl, PortIsRawEightBitsNoParityAt19200) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  termios t{};
  // Both descriptors of the slave share one set of terminal settings, so the rig's own end shows
  // what the code under test applied.
  ASSERT_EQ(tcgetattr(rig.pty.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Bytes the terminal layer would otherwise translate pass unchanged.
  rig.vcr.sendCommand(0x0A);
  // 0x0A is a newline, which a terminal with output processing on may send as 0x0D 0x0A.
  EXPECT_EQ(rig.pty.readAvailable(), packet(0x0A));
}

TEST(VcrControl, RtsIsRaised20MsBeforeThePacketAndDropped20MsAfter) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  rig.log.clear();
  uint32_t start = rig.clock.tickMs();
  rig.vcr.sendCommand(31);
  // Exactly four calls, and the indexes below rely on that.
  ASSERT_EQ(rig.log.size(), 4u);
  EXPECT_EQ(rig.log[0].what, "rts on");
  EXPECT_EQ(rig.log[0].tick, start);
  EXPECT_EQ(rig.log[1].what, "write");
  // The pause callback moves the manual clock, so the ticks show the 20 ms waits exactly.
  EXPECT_EQ(rig.log[1].tick, start + 20);
  EXPECT_EQ(rig.log[1].bytes, 6u);
  EXPECT_EQ(rig.log[2].what, "rts off");
  EXPECT_EQ(rig.log[2].tick, start + 40);
  EXPECT_EQ(rig.log[3].what, "discard");
}

TEST(VcrControl, StopTimerSendsExactlyOnePlayOverThirtySecondsLater) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  rig.vcr.playOverLater();
  // 299 ticks of 100 ms make 29.9 s, just short of the 30 s delay; the next tick completes it.
  rig.ticks(299);
  EXPECT_TRUE(rig.pty.readAvailable().empty());
  rig.ticks(1);
  EXPECT_EQ(rig.pty.readAvailable(), packet(27));
  // Another 40 s, longer than a whole delay, would reveal a timer that starts over.
  rig.ticks(400);
  EXPECT_TRUE(rig.pty.readAvailable().empty());
}

TEST(VcrControl, PlayStartingWithinThePauseCancelsThePlayOver) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  rig.vcr.playOverLater();
  // 15 s, half of the delay, so the timer is still running when play starts.
  rig.ticks(150);
  rig.vcr.playStarts();
  EXPECT_EQ(rig.pty.readAvailable(), packet(31));
  // Goes well past the moment when the cancelled command would have been due.
  rig.ticks(400);
  EXPECT_TRUE(rig.pty.readAvailable().empty());
}

TEST(VcrControl, OffOpensNothingAndSendsNothing) {
  VcrRig rig;
  rig.vcr.configure(false, rig.pty.slaveName);
  rig.vcr.playStarts();
  rig.vcr.playOverLater();
  // The stop timer counts down and runs out here even though the control is off; the command it
  // triggers is dropped.
  rig.ticks(400);
  rig.vcr.playOverNow();
  rig.vcr.firstGameAfterBoot();
  EXPECT_EQ(rig.opens, 0);
  EXPECT_FALSE(rig.vcr.portOpen());
  EXPECT_TRUE(rig.pty.readAvailable().empty());
}

TEST(VcrControl, TurningItOffClosesThePortAndOnAgainReopens) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  EXPECT_TRUE(rig.vcr.portOpen());
  rig.vcr.configure(false, rig.pty.slaveName);
  EXPECT_FALSE(rig.vcr.portOpen());
  // Turning it on opens the port at once, so the packet below goes through a new line and not the
  // closed one.
  rig.vcr.configure(true, rig.pty.slaveName);
  rig.vcr.playStarts();
  EXPECT_EQ(rig.pty.readAvailable(), packet(31));
}

TEST(VcrControl, APortThatCannotBeOpenedIsRetriedAtTheNextCommand) {
  VcrRig rig;
  rig.vcr.configure(true, "/nonexistent/ttyS9");
  EXPECT_FALSE(rig.vcr.portOpen());
  rig.vcr.playStarts();  // only logged
  // One attempt by configure and one by playStarts, as the failed open left no line behind.
  EXPECT_EQ(rig.opens, 2);
}

TEST(VcrControl, FirstGameAfterBootSendsSixteenThenPauses300Ms) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  uint32_t start = rig.clock.tickMs();
  rig.vcr.firstGameAfterBoot();
  EXPECT_EQ(rig.pty.readAvailable(), packet(16));
  // 20 ms before and 20 ms after the packet, then the pause of 300 ms.
  EXPECT_EQ(rig.clock.tickMs() - start, 40u + 300u);
}

TEST(VcrControl, LongCommandIsItsStoredSequenceFourTimesAndUnknownOnesAreNotSent) {
  VcrRig rig;
  rig.vcr.configure(true, rig.pty.slaveName);
  std::vector<uint8_t> seq = vcrLongSequence(256);
  // The length byte 35 is followed by 35 more bytes.
  ASSERT_EQ(seq.size(), 36u);
  EXPECT_EQ(seq[0], 35);
  EXPECT_EQ(seq[1], 0x10);
  EXPECT_EQ(seq[35], 0x00);
  rig.vcr.sendCommand(256);
  std::vector<uint8_t> expected;
  // Four copies back to back, 4 * 36 = 144 bytes.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), seq.begin(), seq.end());
  EXPECT_EQ(rig.pty.readAvailable(), expected);
  rig.vcr.sendCommand(258);
  EXPECT_TRUE(rig.pty.readAvailable().empty());
  // 257 is stored for address 32 only; the number alone does not match.
  EXPECT_TRUE(vcrLongSequence(257, 33).empty());
}

}  // namespace
}  // namespace krv::input
