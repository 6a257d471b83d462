// The USB IO card driver (in_usbio, and in_usbio_pre for the earlier card): the
// Joy-Warrior gives the joystick, the IO-Warrior's pin interface the operator switches,
// coin inputs and lamp outputs, its special-mode interface the DIP switches at start.
// One reader thread per report interface keeps the driver's record; PollInput copies it.
//
// States: closed --initInput ok--> open --closeInput--> closed. A failed initInput
// leaves it closed with no thread running and, on the current card, counts the failed
// start (see usbio_card_settings.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "input/drivers/common/hid_transport.h"
#include "input/drivers/common/reader_thread.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/usbio/usbio_reports.h"
#include "platform/clock.h"

namespace krv::input::usbio {

// Time limits of the driver's own transfers.
inline constexpr int kTransferTimeoutMs = 3000;  // initial output, special mode, SetOutput

class UsbioDriver {
 public:
  UsbioDriver(hid::HidTransport& transport, platform::Clock& clock, UsbioVariant variant);
  ~UsbioDriver();  // closes
  UsbioDriver(const UsbioDriver&) = delete;
  UsbioDriver& operator=(const UsbioDriver&) = delete;

  // The four entry points of the driver contract.
  int initInput(void* moduleHandle, InputState* state);
  int pollInput(InputState* state);
  int setOutput(uint32_t bits);
  int closeInput();

  // What the reader threads do with a report, under the driver mutex; a report of
  // another length is ignored.
  void onJoyWarriorReport(const uint8_t* report, size_t size);
  void onPinReport(const uint8_t* report, size_t size);

 private:
  // One opened HID interface with its reader.
  struct Interface {
    hid::HidInterfaceInfo info;
    std::unique_ptr<hid::HidDevice> device;
    std::unique_ptr<ReaderThread> reader;
  };
  using ReportHandler = void (UsbioDriver::*)(const uint8_t*, size_t);

  std::vector<Interface> openInterfaces(uint16_t productId);
  void startReader(Interface& interface, ReportHandler handler);
  int writeReport(Interface& interface, const uint8_t* data, size_t size);
  int readReport(Interface& interface, uint8_t* buffer, size_t size);
  void specialModeExchange(Interface& special);
  void releaseDevices();
  void fillDefaults();

  hid::HidTransport& transport_;
  platform::Clock& clock_;
  const UsbioVariant variant_;

  std::mutex mutex_;  // the record and the coin inputs; reader threads and PollInput
  InputState record_{};
  uint32_t controlType_ = 1;
  CoinPulse coins_[2];
  bool open_ = false;

  std::vector<Interface> joyWarriors_;
  std::vector<Interface> ioWarriors_;
  Interface* pin_ = nullptr;
};

}  // namespace krv::input::usbio
