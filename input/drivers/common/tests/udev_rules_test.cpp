// The udev rules beside the drivers give group korvane every board the drivers open.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "input/drivers/hidcard/ugci_reports.h"
#include "input/drivers/serial/gci_port.h"
#include "input/drivers/usbio/usbio_reports.h"

namespace {

// A rules file that cannot be opened gives an empty string, which the test's ASSERT catches before
// the searches.
std::string rules() {
  std::ifstream in(KRV_INPUT_UDEV_RULES);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ids are written as four lower-case hex digits, 0x07C0 as 07c0, and the search is for exact
// text, so key order and spacing in the rules file must match this line.
std::string hidrawRule(uint16_t vendor, uint16_t product) {
  char line[160];
  std::snprintf(line, sizeof line,
                "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", GROUP=\"korvane\", "
                "MODE=\"0660\"",
                vendor, product);
  return line;
}

TEST(UdevRules, EveryBoardTheDriversOpenIsGivenToGroupKorvane) {
  std::string text = rules();
  ASSERT_FALSE(text.empty());
  using namespace krv::input;
  EXPECT_NE(text.find(hidrawRule(usbio::kVendorId, usbio::kJoyWarriorProductId)), std::string::npos);
  EXPECT_NE(text.find(hidrawRule(usbio::kVendorId, usbio::kIoWarriorProductId)), std::string::npos);
  EXPECT_NE(text.find(hidrawRule(ugci::kVendorId, ugci::kProductId)), std::string::npos);
  std::string port = gci::kDefaultSerialPort;
  // Keeps the part after the last slash, so a path such as /dev/ttyS0 would be looked up as ttyS0.
  EXPECT_NE(text.find("KERNEL==\"" + port.substr(port.rfind('/') + 1) + "\", GROUP=\"korvane\""), std::string::npos);
  EXPECT_NE(text.find("ENV{ID_INPUT_JOYSTICK}==\"1\", GROUP=\"korvane\""), std::string::npos);
}

}  // namespace
