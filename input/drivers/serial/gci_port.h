// The serial port the GCI board hangs on: 19200 baud, 8 data bits, no parity, 1 stop
// bit, DTR on, RTS raised while sending where the port can, no flow control. A termios
// device on Linux (setting SerialPort, default "/dev/ttyS0"); tests use one end of a
// pseudo-terminal, which is a real tty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace krv::input::gci {

inline constexpr const char* kSerialPortSetting = "SerialPort";
inline constexpr const char* kDefaultSerialPort = "/dev/ttyS0";

struct ReadTimeouts {
  int betweenBytesMs = 2000;
  int totalMs = 2000;
};

class GciPort {
 public:
  virtual ~GciPort() = default;  // closes the port
  GciPort() = default;
  GciPort(const GciPort&) = delete;
  GciPort& operator=(const GciPort&) = delete;

  // Writes the bytes; the count written, or -1 on an error.
  virtual long write(const uint8_t* data, size_t size) = 0;
  // Reads up to `capacity` bytes and returns when that many came, when `betweenBytesMs`
  // passed after a byte, when `totalMs` passed since the call or soon after `stop` was
  // set. The count (0 when nothing came), or -1 when the port failed.
  virtual int read(uint8_t* buffer, size_t capacity, const ReadTimeouts& timeouts, const std::atomic<bool>& stop) = 0;
  // Drops whatever was received and not read.
  virtual void discardInput() = 0;
};

using GciPortOpener = std::function<std::unique_ptr<GciPort>(const std::string& device)>;

// Opens the device exclusively with the settings above; nullptr (logged) when it cannot
// be opened or set up.
std::unique_ptr<GciPort> openGciPort(const std::string& device);

}  // namespace krv::input::gci
