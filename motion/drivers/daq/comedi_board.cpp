// The Comedi analog-output board: the first analog-output subdevice of the device,
// each channel on its +-10 V range where it has one (else its first range), ground
// referenced.
#include <comedilib.h>

#include <array>

#include "motion/drivers/daq/analog_output_board.h"

namespace krv::motion {
namespace {

constexpr int kChannelsUsed = 6;

// Owns the comedi_t handle from construction on. Channels past the sixth are left alone because
// range_ has no slot for them.
class ComediBoard final : public AnalogOutputBoard {
 public:
  ComediBoard(comedi_t* device, int subdevice) : device_(device), subdevice_(subdevice) {
    channels_ = comedi_get_n_channels(device_, unsigned(subdevice_));
    // The largest count is read from channel 0 and then stands for the whole board, so callers
    // scale each channel by the same number.
    maxdata_ = comedi_get_maxdata(device_, unsigned(subdevice_), 0);
    for (int c = 0; c < kChannelsUsed && c < channels_; ++c) {
      // comedi_find_range returns -1 when the channel has no range covering +-10 V; index 0 is
      // then stored, so write can pass the entry to Comedi unchecked.
      int r = comedi_find_range(device_, unsigned(subdevice_), unsigned(c), UNIT_volt, -10.0, 10.0);
      range_[size_t(c)] = r < 0 ? 0u : unsigned(r);
    }
  }
  ~ComediBoard() override { comedi_close(device_); }

  int channels() const override { return channels_; }
  uint32_t maxdata() const override { return maxdata_; }
  int write(int channel, uint32_t count) override {
    // Checked before range_ is indexed: on a board with 8 channels, channel 6 is still refused.
    if (channel < 0 || channel >= kChannelsUsed || channel >= channels_) return -1;
    int n = comedi_data_write(device_, unsigned(subdevice_), unsigned(channel), range_[size_t(channel)], AREF_GROUND, count);
    return n < 0 ? -1 : 0;
  }

 private:
  comedi_t* device_;
  int subdevice_;
  int channels_ = 0;
  uint32_t maxdata_ = 0;
  std::array<unsigned, kChannelsUsed> range_{};
};

}  // namespace

std::unique_ptr<AnalogOutputBoard> openComediBoard(const std::string& device, std::string* error) {
  comedi_t* dev = comedi_open(device.c_str());
  if (!dev) {
    if (error) *error = "cannot open \"" + device + "\": " + comedi_strerror(comedi_errno());
    return nullptr;
  }
  int subdevice = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_AO, 0);
  if (subdevice < 0) {
    if (error) *error = "\"" + device + "\" has no analog-output subdevice";
    // No ComediBoard exists yet to close the handle, so this path closes it itself.
    comedi_close(dev);
    return nullptr;
  }
  return std::make_unique<ComediBoard>(dev, subdevice);
}

}  // namespace krv::motion
