// The serial port the VCR hangs on: 19200 baud, 8 data bits, no parity, 1 stop bit, no
// hardware or software flow control, RTS and DTR driven only by us. A termios device on
// Linux (setting SerialPort, default "/dev/ttyS0"); tests use one end of a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace krv::input {

inline constexpr const char* kDefaultSerialPort = "/dev/ttyS0";

class SerialLine {
 public:
  virtual ~SerialLine() = default;  // closes the port
  // Raises or drops RTS; false when the device has no modem lines (a pseudo-terminal).
  virtual bool setRts(bool on) = 0;
  // Writes the bytes; the count written, or -1 on an error.
  virtual long write(const uint8_t* data, size_t size) = 0;
  // Drops whatever was received and not read.
  virtual void discardInput() = 0;
};

// Opens the device exclusively and applies the port settings above. nullptr when it
// cannot be opened or set up (logged); nothing is left open then.
std::unique_ptr<SerialLine> openSerialLine(const std::string& device);

}  // namespace krv::input
