// The PM QoS CPU latency request on a file standing in for /dev/cpu_dma_latency: what is
// written, how long the file stays open, and a device that cannot be opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/testing/test_world.h"
#include "platform/cpu_latency.h"
#include "platform/debug_out.h"

namespace krv::platform {
namespace {

// Files this process has open on `path`.
int openCount(const std::string& path) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The link is compared as text, so the path must be spelled as the kernel reports it. With the
    // error code, a descriptor that has gone by now yields an empty path instead of an exception.
    if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

std::vector<uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CpuLatency, HoldWritesTheLatencyAndKeepsTheDeviceOpenUntilRelease) {
  testkit::TestWorld world;
  const std::string device = world.path("cpu_dma_latency");
  // The file has to exist first, because hold() fails on a missing path, as the next test shows.
  std::ofstream(device).close();
  auto request = makeCpuLatencyRequest(device);
  EXPECT_FALSE(request->held());
  ASSERT_TRUE(request->hold(0));
  EXPECT_TRUE(request->held());
  EXPECT_EQ(bytesOf(device), (std::vector<uint8_t>{0, 0, 0, 0})) << "a 32-bit binary 0";
  EXPECT_EQ(openCount(device), 1);
  ASSERT_TRUE(request->hold(0));
  EXPECT_EQ(openCount(device), 1) << "holding again changes nothing";
  // A second value written by the repeated hold would have made this 8.
  EXPECT_EQ(bytesOf(device).size(), 4u);
  request->release();
  EXPECT_FALSE(request->held());
  EXPECT_EQ(openCount(device), 0) << "closing the device ends the request";
  request->release();  // releasing twice is harmless

  // The same object can hold again after a release. A value other than zero also shows that the
  // argument is what gets written.
  ASSERT_TRUE(request->hold(20));
  int32_t written = -1;
  auto bytes = bytesOf(device);
  ASSERT_EQ(bytes.size(), 4u);
  // The value is read back in the machine's own byte order, as a binary integer and not as text.
  std::memcpy(&written, bytes.data(), 4);
  EXPECT_EQ(written, 20);
  request.reset();
  EXPECT_EQ(openCount(device), 0) << "destroying the request releases it";
}

TEST(CpuLatency, ADeviceThatCannotBeOpenedIsReportedOnce) {
  testkit::TestWorld world;
  DebugCapture log;
  auto request = makeCpuLatencyRequest(world.path("missing"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(request->hold(0));
    EXPECT_FALSE(request->held());
  }
  // Three failed holds leave one line, so a caller may retry without flooding the log.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("cannot open " + world.path("missing")), std::string::npos) << log.lines()[0];
}

// Only changes of state count: the second hold and the second release find nothing to change, so
// each counter stays at 1.
TEST(CpuLatency, TheRecordingDoubleCountsHoldsAndReleases) {
  RecordingCpuLatency r;
  EXPECT_TRUE(r.hold(0));
  EXPECT_TRUE(r.hold(0));
  r.release();
  r.release();
  EXPECT_EQ(r.holds(), 1);
  EXPECT_EQ(r.releases(), 1);
  r.setRefuse(true);
  // A refused hold returns false and leaves the double not held, like a device that cannot be
  // opened.
  EXPECT_FALSE(r.hold(0));
  EXPECT_FALSE(r.held());
}

}  // namespace
}  // namespace krv::platform
