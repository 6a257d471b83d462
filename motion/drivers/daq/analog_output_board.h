// The analog-output board under motionDrv, reduced to what the driver needs. The real
// board is a Comedi device; tests use a fake board with a chosen count scale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace krv::motion {

class AnalogOutputBoard {
 public:
  virtual ~AnalogOutputBoard() = default;
  AnalogOutputBoard() = default;
  AnalogOutputBoard(const AnalogOutputBoard&) = delete;
  AnalogOutputBoard& operator=(const AnalogOutputBoard&) = delete;

  virtual int channels() const = 0;
  // Largest output count; the board has maxdata + 1 counts.
  virtual uint32_t maxdata() const = 0;
  // Sets one output. 0 or -1.
  virtual int write(int channel, uint32_t count) = 0;
};

// Opens a board; nullptr with a readable reason in `error`.
using BoardOpener = std::function<std::unique_ptr<AnalogOutputBoard>(std::string* error)>;

inline constexpr const char* kDefaultDaqDevice = "/dev/comedi0";

// The analog-output subdevice of a Comedi device ("/dev/comedi0").
std::unique_ptr<AnalogOutputBoard> openComediBoard(const std::string& device, std::string* error);

}  // namespace krv::motion
