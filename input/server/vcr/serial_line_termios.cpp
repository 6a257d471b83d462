/*
 * Implements SerialLine on a termios device. openSerialLine claims the port, switches it to raw
 * mode, makes writes blocking and hands the descriptor to a TermiosLine, which owns it until
 * destruction. A failure before that hand-over closes the descriptor and returns nullptr.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/server/input_log.h"
#include "input/server/vcr/serial_line.h"

namespace krv::input {
namespace {

class TermiosLine final : public SerialLine {
 public:
  explicit TermiosLine(int fd) : fd_(fd) {}
  ~TermiosLine() override {
    (void)::ioctl(fd_, TIOCNXCL);  // the exclusive claim ends with us
    ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  bool setRts(bool on) override {
    int bits = TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC set or clear just the bits in the mask, so DTR keeps its state.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // Logged once per opened port, since RTS is switched twice for each command.
    if (!rtsWarned_) {
      inputLog("VCR: the port has no RTS line (%s)\n", std::strerror(errno));
      rtsWarned_ = true;
    }
    return false;
  }

  long write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    // write() may take part of the data, so the rest is offered again. An error after some bytes
    // returns the count so far, which the caller sees as a short write; -1 means nothing was
    // written.
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
  }

  void discardInput() override { ::tcflush(fd_, TCIFLUSH); }

 private:
  int fd_;
  bool rtsWarned_ = false;
};

}  // namespace

std::unique_ptr<SerialLine> openSerialLine(const std::string& device) {
  // O_NONBLOCK keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal of the process.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    inputLog("VCR: cannot open %s: %s\n", device.c_str(), std::strerror(errno));
    return nullptr;
  }
  // Logs before closing, because close() may change errno.
  auto fail = [&](const char* what) -> std::unique_ptr<SerialLine> {
    inputLog("VCR: %s on %s failed: %s\n", what, device.c_str(), std::strerror(errno));
    ::close(fd);
    return nullptr;
  };
  if (::ioctl(fd, TIOCEXCL) != 0) return fail("exclusive use");
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail("reading the port settings");
  // Raw 8N1 at 19200: no parity, one stop bit, no CTS/DSR or XON/XOFF flow control, no
  // translation or stripping of any byte, modem lines left alone on close.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  // CS8 needs the CSIZE bits cleared first, as done above. CLOCAL ignores the carrier line, so a
  // recorder that does not drive it cannot block the port.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail("writing the port settings");
  // Writes block from here on; RTS and DTR start low (line control is ours).
  int flags = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is removed. With it still set, a full output buffer would make write() fail
  // with EAGAIN instead of waiting.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail("blocking mode");
  int lines = TIOCM_RTS | TIOCM_DTR;
  (void)::ioctl(fd, TIOCMBIC, &lines);  // a pseudo-terminal has none
  return std::make_unique<TermiosLine>(fd);
}

}  // namespace krv::input
