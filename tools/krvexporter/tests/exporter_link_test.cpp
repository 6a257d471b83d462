// The exporter hearing a real link: cabinets in network namespaces (the link tests' lab)
// run the link demo; the exporter beside cabinet 1's link object reports the link group,
// the other cabinets and a cabinet ID conflict, while the link objects keep linking and
// receiving their data (the exporter's socket takes no datagram from them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "common/testing/test_world.h"
#include "link/tests/netns_lab.h"
#include "tools/krvexporter/tests/http_get.h"

namespace krv::exporter {
namespace {

using link::lab::NetnsLab;

// GET /metrics from 127.0.0.1:9877 inside the namespace.
std::string scrapeIn(const std::string& ns) { return testing::httpGet(ns, "127.0.0.1", 9877, "/metrics"); }

bool waitForPage(const std::string& ns, const std::vector<std::string>& lines, std::string& page) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    page = scrapeIn(ns);
    if (std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return page.find("\n" + l + "\n") != std::string::npos; }))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string dump(const NetnsLab& lab, int index) {
  std::string s;
  for (const auto& l : lab.lines(index)) s += "  " + l + "\n";
  return s;
}

TEST(ExporterOnALink, ReportsTheLinkGroupOtherCabinetsAndAnIdConflict) {
  testkit::TestWorld world;
  auto lab = std::make_unique<NetnsLab>(3);
  if (!lab->available()) GTEST_SKIP() << "skipped: " << lab->reason();
  const std::string demo = testkit::buildBinDir() + "/krvnetdemo";
  // Both begin linking at the same moment, so a slow start cannot leave one linked alone.
  const std::string beginAt = std::to_string(NetnsLab::wallMs() + 1500);
  const int one = lab->start(1, demo, {"--game", "RACE", "--cabinet", "1", "--send-ms", "200", "--begin-at", beginAt});
  const int two = lab->start(2, demo, {"--game", "RACE", "--cabinet", "2", "--send-ms", "200", "--begin-at", beginAt});
  // Its own (empty) settings file: cabinet ID 1, the only non-loopback interface.
  const int exporter = lab->start(1, KRVEXPORTER_PATH, {"--force", "--listen", "127.0.0.1:9877", "--name", "one"});

  std::string page;
  const std::string l = "{cabinet=\"1\",cabinet_name=\"one\"} ";
  EXPECT_TRUE(waitForPage(lab->namespaceName(1),
                          {"korvane_link_listening" + l + "1", "korvane_link_local_active" + l + "1",
                           "korvane_link_state" + l + "4", "korvane_link_members" + l + "2",
                           "korvane_link_cabinets_seen" + l + "1", "korvane_link_cabinet_id_conflict" + l + "0"},
                          page))
      << page << "\nexporter:\n" << dump(*lab, exporter) << "demo 1:\n" << dump(*lab, one) << "demo 2:\n" << dump(*lab, two);
  // The link object beside the exporter still gets the data sent to it.
  EXPECT_TRUE(lab->waitFor(one, [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& s) {
      return s.rfind("data ", 0) == 0 && link::lab::field(s, "from") == "2";
    });
  }, 5000)) << dump(*lab, one);

  // A third cabinet set up with ID 1 as well.
  lab->start(3, demo, {"--game", "RACE", "--cabinet", "1"});
  EXPECT_TRUE(waitForPage(lab->namespaceName(1), {"korvane_link_cabinet_id_conflict" + l + "1"}, page)) << page;
}

}  // namespace
}  // namespace krv::exporter
