// Reading a HID report descriptor into its top-level collections, with the capabilities
// the HID class reports for each (usage, report lengths counting the report id byte,
// capability counts) and the ids of its input reports. hidraw gives one node per USB
// interface; a board that presents several collections on one interface is split here
// into the collections its driver expects, one interface per collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/drivers/common/hid_transport.h"

namespace krv::input::hid {

// Longest report the parser accepts (the kernel's own HID buffer limit).
inline constexpr size_t kMaxReportBytes = 4096;

struct TopLevelCollection {
  HidCaps caps;
  bool usesReportIds = false;          // reports of this collection start with their id
  std::vector<uint8_t> inputReportIds; // ids of its input reports, when usesReportIds
};

// Parses `size` bytes. False with a reason in `error` for a descriptor that is cut short,
// nests or pushes too deep, closes more collections than it opens or declares a report
// longer than kMaxReportBytes; `out` is then empty.
bool parseReportDescriptor(const uint8_t* data, size_t size, std::vector<TopLevelCollection>& out,
                           std::string* error);

}  // namespace krv::input::hid
