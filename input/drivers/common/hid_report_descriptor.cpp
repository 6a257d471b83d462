/*
 * Walks a HID report descriptor item by item in one pass, summing the bits of each report and
 * emitting a collection whenever the nesting returns to depth zero. Global items change a state
 * that persists and can be pushed and popped, local items supply the first usage for the next main
 * item, and main items open or close collections or add a field to the open one. Refusals go
 * through fail, so the caller never gets a partial list.
 */
#include "input/drivers/common/hid_report_descriptor.h"

#include <algorithm>
#include <map>

namespace krv::input::hid {
namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxPushes = 32;

// Item types and tags of the short-item format.
constexpr int kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2;
constexpr int kMainInput = 0x8, kMainOutput = 0x9, kMainCollection = 0xA, kMainFeature = 0xB, kMainEndCollection = 0xC;
constexpr int kGlobalUsagePage = 0x0, kGlobalReportSize = 0x7, kGlobalReportId = 0x8, kGlobalReportCount = 0x9,
              kGlobalPush = 0xA, kGlobalPop = 0xB;
constexpr int kLocalUsage = 0x0;
constexpr uint8_t kLongItemPrefix = 0xFE;

struct Globals {
  uint16_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

// A top-level collection while it is being read: bits per report id per kind.
struct OpenCollection {
  TopLevelCollection tlc;
  std::map<uint8_t, uint64_t> bits[3];  // input, output, feature
};

// Takes the longest report of one kind, rounds its bits up to bytes and adds one for the id byte:
// 12 bits give (12 + 7) / 8 + 1 = 3. No bits at all give 0 instead of 1. The cast cannot truncate,
// as the parser refuses reports over kMaxReportBytes, so 4097 is the largest result.
uint16_t reportLength(const std::map<uint8_t, uint64_t>& bits) {
  uint64_t longest = 0;
  for (const auto& [id, n] : bits) longest = std::max(longest, n);
  if (longest == 0) return 0;
  return static_cast<uint16_t>((longest + 7) / 8 + 1);
}

bool fail(std::string* error, std::vector<TopLevelCollection>& out, const char* why) {
  if (error) *error = why;
  out.clear();
  return false;
}

}  // namespace

bool parseReportDescriptor(const uint8_t* data, size_t size, std::vector<TopLevelCollection>& out,
                           std::string* error) {
  out.clear();
  Globals g;
  std::vector<Globals> pushed;
  bool haveUsage = false;
  uint32_t firstUsage = 0;
  int firstUsageBytes = 0;
  int depth = 0;
  OpenCollection current;

  size_t i = 0;
  while (i < size) {
    uint8_t prefix = data[i];
    if (prefix == kLongItemPrefix) {
      if (size - i < 3) return fail(error, out, "long item cut short");
      size_t length = data[i + 1];
      if (size - i - 3 < length) return fail(error, out, "long item cut short");
      i += 3 + length;
      continue;
    }
    int n = prefix & 3;
    // The two size bits stand for 0, 1, 2 or 4 data bytes, so 3 means 4.
    if (n == 3) n = 4;
    // Compares with what is left after the prefix; i < size holds here, so the subtraction cannot
    // wrap.
    if (size - i - 1 < static_cast<size_t>(n)) return fail(error, out, "item cut short");
    uint32_t value = 0;
    // Data bytes come lowest first: 0x34 0x12 gives 0x1234.
    for (int b = 0; b < n; ++b) value |= uint32_t(data[i + 1 + b]) << (8 * b);
    int type = (prefix >> 2) & 3;
    int tag = prefix >> 4;
    i += 1 + n;

    if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalUsagePage: g.usagePage = static_cast<uint16_t>(value); break;
        case kGlobalReportSize: g.reportSize = value; break;
        case kGlobalReportId: g.reportId = static_cast<uint8_t>(value); break;
        case kGlobalReportCount: g.reportCount = value; break;
        case kGlobalPush:
          if (pushed.size() >= kMaxPushes) return fail(error, out, "too many pushes");
          pushed.push_back(g);
          break;
        case kGlobalPop:
          if (pushed.empty()) return fail(error, out, "pop without push");
          g = pushed.back();
          pushed.pop_back();
          break;
        default: break;
      }
      continue;
    }
    if (type == kTypeLocal) {
      // Only the first usage before a main item is kept, since that one names the collection;
      // later ones are ignored.
      if (tag == kLocalUsage && !haveUsage) {
        haveUsage = true;
        firstUsage = value;
        firstUsageBytes = n;
      }
      continue;
    }
    if (type != kTypeMain) continue;  // reserved item type

    switch (tag) {
      case kMainCollection:
        if (depth >= kMaxDepth) return fail(error, out, "collections nest too deep");
        if (depth == 0) {
          // Starts from nothing so that no bits or counts of the previous collection carry over;
          // the global state in g does carry over.
          current = OpenCollection{};
          // A four-byte usage brings its own page in the upper half: 0x00010004 is page 1, usage
          // 4. Shorter ones use the global page in force.
          current.tlc.caps.usagePage = firstUsageBytes == 4 ? static_cast<uint16_t>(firstUsage >> 16) : g.usagePage;
          current.tlc.caps.usage = static_cast<uint16_t>(firstUsage & 0xFFFF);
        }
        // Counts the top-level collection as well as the nested ones, and stops at the maximum
        // instead of wrapping to 0.
        if (current.tlc.caps.numberLinkCollectionNodes < UINT16_MAX) ++current.tlc.caps.numberLinkCollectionNodes;
        ++depth;
        break;
      case kMainEndCollection:
        if (depth == 0) return fail(error, out, "end of a collection that was never opened");
        if (--depth == 0) {
          HidCaps& caps = current.tlc.caps;
          caps.inputReportLength = reportLength(current.bits[0]);
          caps.outputReportLength = reportLength(current.bits[1]);
          caps.featureReportLength = reportLength(current.bits[2]);
          if (current.tlc.usesReportIds)
            for (const auto& [id, bits] : current.bits[0]) current.tlc.inputReportIds.push_back(id);
          out.push_back(current.tlc);
        }
        break;
      case kMainInput:
      case kMainOutput:
      case kMainFeature: {
        if (depth == 0) break;  // a field outside every collection belongs to none
        int kind = tag == kMainInput ? 0 : (tag == kMainOutput ? 1 : 2);
        uint64_t& bits = current.bits[kind][g.reportId];
        bits += uint64_t(g.reportSize) * g.reportCount;
        // Checked after each field, so the sum held before is at most 32768 bits and adding even
        // the largest 32-bit by 32-bit product cannot wrap the 64-bit total.
        if (bits > uint64_t(kMaxReportBytes) * 8) return fail(error, out, "report longer than the HID buffer");
        if (g.reportId != 0) current.tlc.usesReportIds = true;
        // Constant fields are padding: they have lengthened the report above but count as no
        // capability.
        bool constant = value & 1;
        if (!constant) {
          bool button = g.reportSize == 1;
          HidCaps& caps = current.tlc.caps;
          uint16_t* counts[3][2] = {{&caps.numberInputButtonCaps, &caps.numberInputValueCaps},
                                    {&caps.numberOutputButtonCaps, &caps.numberOutputValueCaps},
                                    {&caps.numberFeatureButtonCaps, &caps.numberFeatureValueCaps}};
          uint16_t& c = *counts[kind][button ? 0 : 1];
          if (c < UINT16_MAX) ++c;
        }
        break;
      }
      default: break;
    }
    // Local items last until the next main item.
    haveUsage = false;
    firstUsage = 0;
    firstUsageBytes = 0;
  }
  // A collection reaches out only when it closes, so without this check an open one would be
  // dropped silently. Empty input passes and gives an empty list.
  if (depth != 0) return fail(error, out, "collection left open");
  return true;
}

}  // namespace krv::input::hid
