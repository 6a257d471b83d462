// Cabinets on a real (private) network: each cabinet is a network namespace with its own
// process, settings and events, joined by a bridge. They link, elect a host, exchange
// slots and data; a second link object on one cabinet shares the port; a cabinet that
// vanishes is noticed within the timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/testing/test_world.h"
#include "link/tests/netns_lab.h"

namespace krv::link::lab {
namespace {

constexpr int kCabinets = 4;
constexpr int kPreferredHost = 3;

std::string demo() { return testkit::buildBinDir() + "/krvnetdemo"; }

// The newest "view" line says linked with this host and mask.
auto linkedWith(int host, unsigned mask) {
  return [=](const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("view ", 0) == 0)
        return field(*it, "state") == "linked" && field(*it, "host") == std::to_string(host) &&
               std::stoul(field(*it, "mask"), nullptr, 16) == mask;
    return false;
  };
}

auto receivedFromAll(int self, int cabinets) {
  return [=](const std::vector<std::string>& lines) {
    for (int c = 1; c <= cabinets; ++c) {
      if (c == self) continue;
      bool seen = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("data ", 0) == 0 && field(l, "from") == std::to_string(c) &&
               l.find("text=hello " + std::to_string(c) + " ") != std::string::npos;
      });
      if (!seen) return false;
    }
    return true;
  };
}

auto lastTableLacks(const std::string& cab) {
  return [=](const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("table ", 0) == 0) return it->find(" " + cab + "=") == std::string::npos;
    return false;
  };
}

auto lastTableHas(const std::vector<std::string>& cabs) {
  return [=](const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("table ", 0) == 0) {
        for (const auto& c : cabs)
          if (it->find(" " + c + "=") == std::string::npos) return false;
        return true;
      }
    return false;
  };
}

std::string dump(const NetnsLab& lab, int index) {
  std::string s;
  for (const auto& l : lab.lines(index)) s += "  " + l + "\n";
  return s;
}

TEST(LinkOnARealNetwork, CabinetsLinkExchangeDataAndNoticeOneLeaving) {
  testkit::TestWorld world;
  auto lab = std::make_unique<NetnsLab>(kCabinets);
  if (!lab->available()) GTEST_SKIP() << "skipped: " << lab->reason();

  const int64_t beginAt = NetnsLab::wallMs() + 1500;
  std::vector<int> procs;
  for (int c = 1; c <= kCabinets; ++c) {
    std::vector<std::string> args = {"--game", "RACE", "--cabinet", std::to_string(c), "--key", "k" + std::to_string(c),
                                     "--begin-at", std::to_string(beginAt), "--send-ms", "200"};
    if (c == kPreferredHost) args.insert(args.end(), {"--flags", "4"});
    procs.push_back(lab->start(c, demo(), args));
  }
  const unsigned all = (1u << kCabinets) - 1;
  for (int c = 1; c <= kCabinets; ++c)
    ASSERT_TRUE(lab->waitFor(procs[c - 1], linkedWith(kPreferredHost, all), 10000))
        << "cabinet " << c << " did not link:\n" << dump(*lab, procs[c - 1]);
  for (int c = 1; c <= kCabinets; ++c)
    EXPECT_TRUE(lab->waitFor(procs[c - 1], receivedFromAll(c, kCabinets), 5000))
        << "cabinet " << c << " missed data:\n" << dump(*lab, procs[c - 1]);

  // Cabinet 4 vanishes without a word; the others drop it within the 5000 ms timeout.
  const int64_t gone = NetnsLab::wallMs();
  lab->kill(procs[kCabinets - 1]);
  for (int c = 1; c < kCabinets; ++c)
    EXPECT_TRUE(lab->waitFor(procs[c - 1], lastTableLacks("cab4"), 5000 + 2000)) << dump(*lab, procs[c - 1]);
  const int64_t noticed = NetnsLab::wallMs() - gone;
  EXPECT_GE(noticed, 2000);  // not before the timeout could have run (last list <= 2 s old)
  for (int c = 1; c < kCabinets; ++c)
    EXPECT_TRUE(lab->waitFor(procs[c - 1], linkedWith(kPreferredHost, all >> 1), 2000)) << dump(*lab, procs[c - 1]);

  // A second link object on cabinet 1 shares port 3333 and hears the others.
  int second = lab->start(1, demo(), {"--game", "OPCON", "--no-link"});
  EXPECT_TRUE(lab->waitFor(second, lastTableHas({"cab2", "cab3"}), 5000)) << dump(*lab, second);
  auto startLine = lab->lines(second);
  ASSERT_FALSE(startLine.empty());
  EXPECT_EQ(field(startLine[0], "code"), "0") << startLine[0];
  lab->terminate(second);
  EXPECT_EQ(lab->process(second).exitCode, 0);

  // Slots published by every cabinet reached the others.
  for (int c = 1; c < kCabinets; ++c) {
    lab->terminate(procs[c - 1]);
    EXPECT_EQ(lab->process(procs[c - 1]).exitCode, 0) << "cabinet " << c;
  }
  auto lines = lab->lines(procs[0]);
  for (int c = 2; c < kCabinets; ++c) {
    std::string want = "slots cab=" + std::to_string(c) + " num=2 key=k" + std::to_string(c) + " long=" +
                       std::to_string(c * 100) + " ip=10.77.0." + std::to_string(c);
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << dump(*lab, procs[0]);
  }
}

TEST(LinkOnARealNetwork, SameCabinetIdOnTwoCabinetsIsAConflictOnBoth) {
  testkit::TestWorld world;
  auto lab = std::make_unique<NetnsLab>(2);
  if (!lab->available()) GTEST_SKIP() << "skipped: " << lab->reason();
  int a = lab->start(1, demo(), {"--game", "RACE", "--cabinet", "5"});
  int b = lab->start(2, demo(), {"--game", "RACE", "--cabinet", "5"});
  auto conflict = [](const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("view ", 0) == 0) return field(*it, "conflict") == "1" && field(*it, "state") == "idle";
    return false;
  };
  EXPECT_TRUE(lab->waitFor(a, conflict, 5000)) << dump(*lab, a);
  EXPECT_TRUE(lab->waitFor(b, conflict, 5000)) << dump(*lab, b);
}

}  // namespace
}  // namespace krv::link::lab
