// The GCI board's port on a termios device.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "input/drivers/serial/gci_port.h"
#include "platform/debug_out.h"

namespace krv::input::gci {
namespace {

// How often a waiting read looks at its stop flag.
constexpr int kStopCheckMs = 50;

class TermiosPort final : public GciPort {
 public:
  explicit TermiosPort(int fd) : fd_(fd) {}
  ~TermiosPort() override {
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  long write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        continue;
      }
      if (n <= 0) return done > 0 ? static_cast<long>(done) : -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
  }

  int read(uint8_t* buffer, size_t capacity, const ReadTimeouts& t, const std::atomic<bool>& stop) override {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto totalEnd = start + std::chrono::milliseconds(t.totalMs);
    auto byteEnd = Clock::time_point::max();
    size_t got = 0;
    while (got < capacity && !stop.load()) {
      auto now = Clock::now();
      auto end = std::min(totalEnd, byteEnd);
      if (now >= end) break;
      int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, std::min(wait, kStopCheckMs));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return got > 0 ? static_cast<int>(got) : -1;
      if (ready == 0) continue;
      ssize_t n = ::read(fd_, buffer + got, capacity - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A hang-up (EIO, or end of file) is a failed port, as on a board that went away.
      if (n <= 0) return got > 0 ? static_cast<int>(got) : -1;
      got += static_cast<size_t>(n);
      byteEnd = Clock::now() + std::chrono::milliseconds(t.betweenBytesMs);
    }
    return static_cast<int>(got);
  }

  void discardInput() override { ::tcflush(fd_, TCIFLUSH); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<GciPort> openGciPort(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    platform::debugOut("GCI: cannot open %s: %s", device.c_str(), std::strerror(errno));
    return nullptr;
  }
  auto fail = [&](const char* what) -> std::unique_ptr<GciPort> {
    platform::debugOut("GCI: %s on %s failed: %s", what, device.c_str(), std::strerror(errno));
    ::close(fd);
    return nullptr;
  };
  if (::ioctl(fd, TIOCEXCL) != 0) return fail("exclusive use");
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail("reading the port settings");
  // Raw 8N1 at 19200: no parity, one stop bit, no hardware or XON/XOFF flow control, no
  // translation of any byte.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail("writing the port settings");
  // DTR on. RTS raised while sending is the kernel's RS-485 mode; a port (or a
  // pseudo-terminal) without modem lines or that mode simply keeps its lines.
  int dtr = TIOCM_DTR;
  (void)::ioctl(fd, TIOCMBIS, &dtr);
  serial_rs485 rs485{};
  if (::ioctl(fd, TIOCGRS485, &rs485) == 0) {
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~static_cast<uint32_t>(SER_RS485_RTS_AFTER_SEND);
    (void)::ioctl(fd, TIOCSRS485, &rs485);
  }
  return std::make_unique<TermiosPort>(fd);
}

}  // namespace krv::input::gci
