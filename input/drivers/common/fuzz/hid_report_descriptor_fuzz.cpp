// Any byte string as a report descriptor: parsed or refused, never a crash or a read
// past its end, and what is accepted stays within the HID buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/drivers/common/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exact size, so a read past it is caught
  std::vector<krv::input::hid::TopLevelCollection> out;
  if (krv::input::hid::parseReportDescriptor(copy.data(), copy.size(), out, nullptr)) {
    for (const auto& c : out)
      if (c.caps.inputReportLength > krv::input::hid::kMaxReportBytes + 1) std::abort();
  }
  return 0;
}
