// Report descriptors split into the collections the board drivers open, with the lengths
// the board drivers count with (the report id byte included).
#include "input/drivers/common/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/drivers/common/hid_transport.h"

namespace krv::input::hid {
namespace {

// An IO-Warrior-like pin interface: 32 input bits and 32 output bits, no report ids.
const std::vector<uint8_t> kPinInterface = {
    0x06, 0x00, 0xFF,  // usage page vendor 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection application
    0x19, 0x01, 0x29, 0x20, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x20,  // size 1, count 32
    0x81, 0x02,              // input data var abs
    0x95, 0x20, 0x91, 0x02,  // output, 32 bits
    0xC0,
};

// Two top-level collections on one interface, told apart by report ids: a joystick
// (report 1, seven data bytes) and a coin drop collection (report 2, three data bytes
// and a one-byte feature report 3).
const std::vector<uint8_t> kTwoCollections = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,  // generic desktop, joystick
    0x85, 0x01, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02,
    0xA1, 0x00,  // a nested physical collection
    0x75, 0x01, 0x95, 0x08, 0x81, 0x03,  // constant padding byte inside report 1
    0xC0,
    0xC0,
    0x06, 0x91, 0x00, 0x09, 0x02, 0xA1, 0x01,  // page 0x91, usage 2
    0x85, 0x02, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02,
    0x85, 0x03, 0x95, 0x01, 0xB1, 0x02,  // feature report 3
    0xC0,
};

TEST(HidReportDescriptor, ReportLengthsCountTheReportIdByteAsTheBoardDriversExpect) {
  std::vector<TopLevelCollection> out;
  ASSERT_TRUE(parseReportDescriptor(kPinInterface.data(), kPinInterface.size(), out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].caps.usagePage, 0xFF00);
  EXPECT_EQ(out[0].caps.usage, 0x01);
  EXPECT_EQ(out[0].caps.inputReportLength, 5);
  EXPECT_EQ(out[0].caps.outputReportLength, 5);
  EXPECT_EQ(out[0].caps.featureReportLength, 0);
  EXPECT_FALSE(out[0].usesReportIds);
  EXPECT_EQ(out[0].caps.numberInputButtonCaps, 1);
}

TEST(HidReportDescriptor, CollectionsOnOneInterfaceKeepTheirOwnUsagesLengthsAndReportIds) {
  std::vector<TopLevelCollection> out;
  ASSERT_TRUE(parseReportDescriptor(kTwoCollections.data(), kTwoCollections.size(), out, nullptr));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].caps.usagePage, 0x01);
  EXPECT_EQ(out[0].caps.usage, 0x04);
  EXPECT_EQ(out[0].caps.inputReportLength, 9);  // 7 + 1 padding byte + id
  EXPECT_EQ(out[0].caps.numberLinkCollectionNodes, 2);
  EXPECT_EQ(out[0].caps.numberInputValueCaps, 1);  // the padding is no capability
  EXPECT_EQ(out[0].inputReportIds, std::vector<uint8_t>{1});
  EXPECT_EQ(out[1].caps.usagePage, 0x91);
  EXPECT_EQ(out[1].caps.usage, 0x02);
  EXPECT_EQ(out[1].caps.inputReportLength, 4);
  EXPECT_EQ(out[1].caps.featureReportLength, 2);
  EXPECT_TRUE(out[1].usesReportIds);
  EXPECT_EQ(out[1].inputReportIds, std::vector<uint8_t>{2});
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRefusedWithAReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"item cut short", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x96, 0x01}},
      {"long item cut short", {0xFE, 0x10, 0x00, 0x01}},
      {"collection left open", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01}},
      {"end without collection", {0xC0}},
      {"pop without push", {0xB4}},
      {"report longer than the HID buffer", {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0x00, 0x00, 0x97, 0xFF, 0xFF, 0x00, 0x00, 0x81, 0x02, 0xC0}},
  };
  for (const Case& c : cases) {
    std::vector<TopLevelCollection> out(3);
    std::string error;
    EXPECT_FALSE(parseReportDescriptor(c.bytes.data(), c.bytes.size(), out, &error)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::vector<uint8_t> deep(80, 0xA1);  // 40 nested collections
  std::vector<TopLevelCollection> out;
  EXPECT_FALSE(parseReportDescriptor(deep.data(), deep.size(), out, nullptr));
}

TEST(HidapiTransport, AMachineWithoutTheBoardsEnumeratesNothing) {
  auto transport = makeHidapiTransport();
  EXPECT_TRUE(transport->enumerate(0x07C0, 0x1582).empty());
  EXPECT_EQ(transport->open(HidInterfaceInfo{"/nonexistent/hidraw99", 0, 0x07C0, 0x1582, {}}), nullptr);
}

}  // namespace
}  // namespace krv::input::hid
