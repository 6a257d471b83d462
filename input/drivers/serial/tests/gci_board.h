// A GCI board at the far end of a pseudo-terminal: the driver opens the slave end as its
// serial port; the board writes packets into the master end and reads the commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/drivers/serial/gci_packet.h"

namespace krv::input::gci::testing {

struct PacketFields {
  uint8_t x = 127, y = 127, throttle = 127;
  uint8_t byte9 = 0, byte10 = 0x01, byte12 = 0;  // emo closed
  uint8_t type = 0;
};

// A packet with a correct check nibble.
inline std::vector<uint8_t> packet(const PacketFields& f) {
  std::vector<uint8_t> p(kPacketLength, 0);
  p[0] = static_cast<uint8_t>(f.type << 4);
  p[1] = f.x;
  p[2] = f.y;
  p[3] = f.throttle;
  p[9] = f.byte9;
  p[10] = f.byte10;
  p[12] = f.byte12;
  p[0] |= checkNibble(p.data());
  return p;
}

class GciBoard {
 public:
  // With `linkPath` the port is named by a link there (in the test's own folder) rather
  // than by its /dev/pts name: once the cable is pulled that name goes away for good,
  // while a /dev/pts number is soon given to another test's terminal, which a driver
  // retrying the old name would then open and read from.
  explicit GciBoard(const std::string& linkPath = {}) {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    slaveName_ = name;
    if (!linkPath.empty() && ::symlink(name, linkPath.c_str()) == 0) {
      link_ = linkPath;
      slaveName_ = linkPath;
    }
    // The far end's own line settings: raw, so nothing is echoed or translated before the
    // driver has set up its end.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~GciBoard() { unplug(); }
  GciBoard(const GciBoard&) = delete;
  GciBoard& operator=(const GciBoard&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& portName() const { return slaveName_; }
  int slaveFd() const { return slave_; }

  void send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
    }
  }

  // What the driver sent since the last call, waiting up to `quietMs` for more.
  std::string received(int quietMs = 100) {
    std::string out;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) break;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Waits until the driver's bytes so far contain `text`; everything read is kept.
  bool waitFor(const std::string& text, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      seen_ += received(20);
      if (seen_.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void forget() { seen_.clear(); }
  const std::string& seen() const { return seen_; }

  // The cable is pulled: both ends close and the port's name goes away.
  void unplug() {
    if (!link_.empty()) ::unlink(link_.c_str());
    link_.clear();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string slaveName_;
  std::string link_;
  std::string seen_;
};

// The commands the driver sends when it opens the port, in order.
inline std::string openSequence() { return std::string("\xFF") + "=00\r" + "100\r" + "121\r" + "010\r"; }

}  // namespace krv::input::gci::testing
