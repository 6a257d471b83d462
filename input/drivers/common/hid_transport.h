// The HID seam of the USB board drivers: find a board's HID interfaces by vendor and
// product id with their report lengths, open one, read input reports with a time-out,
// write output reports and read feature reports. One production implementation on
// hidapi (hidraw) and a scripted one for tests; a driver is given one at construction.
//
// Reports keep the layout the board drivers index: byte 0 is the report id, 0 for an
// interface without numbered reports, followed by the report's data. Lengths count that
// first byte, so an interface sending 4 data bytes without report ids has an input
// report length of 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv::input::hid {

// Results of the transfer operations besides a byte count.
inline constexpr int kHidError = -1;    // the transfer failed (a board that went away)
inline constexpr int kHidTimeout = -2;  // nothing came (read) or the board took no data in time (write)

// The capabilities the HID class reports for one top-level collection.
struct HidCaps {
  uint16_t usage = 0;
  uint16_t usagePage = 0;
  uint16_t inputReportLength = 0;    // bytes with the report id byte; 0 = no input reports
  uint16_t outputReportLength = 0;
  uint16_t featureReportLength = 0;
  uint16_t numberLinkCollectionNodes = 0;
  uint16_t numberInputButtonCaps = 0;
  uint16_t numberInputValueCaps = 0;
  uint16_t numberOutputButtonCaps = 0;
  uint16_t numberOutputValueCaps = 0;
  uint16_t numberFeatureButtonCaps = 0;
  uint16_t numberFeatureValueCaps = 0;
};

// One present HID interface (top-level collection) of a board.
struct HidInterfaceInfo {
  std::string path;     // what open() needs; opaque to drivers
  int collection = 0;   // which top-level collection of that path
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  HidCaps caps;
};

// One opened interface. Reading happens on one thread (a reader) while writes and
// feature reads may come from another; the implementations allow that.
class HidDevice {
 public:
  virtual ~HidDevice() = default;  // closes the interface
  HidDevice() = default;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;

  // Waits up to timeoutMs for one input report and copies at most `capacity` bytes of it
  // into `buffer`. The byte count, kHidTimeout, or kHidError.
  virtual int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
  // Sends one output report (byte 0 the report id). The bytes written, kHidTimeout or
  // kHidError.
  virtual int writeReport(const uint8_t* data, size_t size) = 0;
  // Reads the feature report whose id is buffer[0] into buffer. The byte count or kHidError.
  virtual int getFeatureReport(uint8_t* buffer, size_t size) = 0;
};

class HidTransport {
 public:
  virtual ~HidTransport() = default;
  // The present interfaces of the given vendor and product id, in a stable order.
  virtual std::vector<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;
  // Opens one interface for reading and writing, shared with other openers. nullptr when
  // it cannot be opened (logged).
  virtual std::unique_ptr<HidDevice> open(const HidInterfaceInfo& interface) = 0;
};

// The transport on the machine's HID devices (hidapi on hidraw, report descriptors read
// through the hidraw node).
std::unique_ptr<HidTransport> makeHidapiTransport();

}  // namespace krv::input::hid
