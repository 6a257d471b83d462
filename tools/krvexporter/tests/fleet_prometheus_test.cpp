// A fleet on one machine: eight cabinets, each with its own settings store, event
// namespace, private bus, input server on the scripted test driver and exporter on
// loopback, scraped by a real Prometheus server (Debian's package) with the shipped alert
// rules. Coins go in through each cabinet's driver; Prometheus's query API must then sum
// exactly those coins, and the cabinet-down alert must fire for a cabinet whose exporter
// stops. Skipped where prometheus cannot run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_world.h"
#include "input/drivers/input_driver.h"
#include "platform/process.h"

namespace krv::exporter {
namespace {

constexpr int kCabinets = 8;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A free TCP port on loopback (the system's pick, released for the program to take).
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string httpGet(uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  return reply;
}

std::string urlEncode(const std::string& s) {
  std::string out;
  char hex[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A program in the background with its own environment, output to a file; ended (and
// reaped) by its owner.
class Background {
 public:
  Background(const std::vector<std::string>& env, const std::string& command, const std::string& log) {
    std::string line = "exec env";
    for (const std::string& e : env) line += " '" + e + "'";
    line += " " + command + " > '" + log + "' 2>&1";
    std::string error;
    child_ = platform::ChildProcess::start({"/bin/sh", "-c", line}, &error);
  }
  ~Background() { stop(); }
  bool running() { return child_ && !child_->wait(0).has_value(); }
  void stop() {
    if (!child_) return;
    if (!child_->wait(0).has_value()) {
      platform::requestClose(child_->pid());
      if (!child_->wait(5000).has_value()) {
        platform::terminateProcess(child_->pid());
        child_->wait(5000);
      }
    }
    child_.reset();
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

struct Cabinet {
  int id = 0;
  std::string dir, events;
  std::vector<std::string> env;
  input::InputState board{};
  std::unique_ptr<Background> bus, input, exporter;
  uint16_t port = 0;

  void writeBoard() {
    const std::string path = dir + "/input.state", tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(&board), sizeof board);
    std::rename(tmp.c_str(), path.c_str());
  }
};

// Prometheus's answer to an instant query: the first sample's value, or "" when none.
std::string queryValue(uint16_t port, const std::string& query) {
  const std::string reply = httpGet(port, "/api/v1/query?query=" + urlEncode(query));
  std::smatch m;
  static const std::regex value(R"re("value":\[[0-9.e+]+,"([^"]*)"\])re");
  return std::regex_search(reply, m, value) ? m[1].str() : "";
}

TEST(FleetOnPrometheus, CoinsOfEveryCabinetSumUpAndACabinetGoingDownRaisesTheAlert) {
  std::string error;
  {
    auto probe = platform::ChildProcess::start({"/bin/sh", "-c", "prometheus --version > /dev/null 2>&1"}, &error);
    if (!probe || probe->wait(20000).value_or(1) != 0) GTEST_SKIP() << "skipped: prometheus cannot run here";
  }
  testkit::TestWorld world;
  const auto started = Clock::now();
  std::vector<Cabinet> cabinets(kCabinets);
  for (int i = 0; i < kCabinets; ++i) {
    Cabinet& c = cabinets[size_t(i)];
    c.id = i + 1;
    c.dir = world.path("cab" + std::to_string(c.id));
    std::filesystem::create_directories(c.dir);
    c.events = "/krv-fleet-" + std::to_string(getpid()) + "-" + std::to_string(c.id);
    c.env = {"KRV_SETTINGS=" + c.dir + "/settings.db", "KRV_EVENTS=" + c.events, "KRV_BUS=session",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + c.dir + "/bus", "KRV_TEST_INPUT_FILE=" + c.dir + "/input.state"};
    std::ofstream(c.dir + "/bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << c.dir << "/bus</listen><auth>EXTERNAL</auth>"
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        << "<allow own=\"*\"/></policy></busconfig>\n";
    std::ofstream(c.dir + "/cabinet.reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
        << "\"InputLib\"=\"" << KRV_IN_TEST << "\"\n\"CabinetID\"=dword:" << std::hex << c.id << std::dec << "\n"
        << "\"KrvNetInterface\"=\"192.0.2.77\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Exporter]\n"
        << "\"Enabled\"=dword:00000001\n\"Address\"=\"127.0.0.1\"\n\"Port\"=dword:00000000\n"
        << "\"Name\"=\"row-" << c.id << "\"\n";
    auto import = platform::ChildProcess::start(
        {"/bin/sh", "-c", "exec env '" + c.env[0] + "' " KRVREG_PATH " import '" + c.dir + "/cabinet.reg'"}, &error);
    ASSERT_TRUE(import && import->wait(20000).value_or(1) == 0) << "cabinet " << c.id << ": import failed " << error;
    c.board.valid = 1;
    c.board.numAxes = 3;
    c.board.pov = -1;
    c.board.emo = 1;
    c.board.numOpSwitches = 4;
    c.board.numCoinMechs = 2;
    c.writeBoard();
    c.bus = std::make_unique<Background>(c.env, "dbus-daemon --nofork --nopidfile --config-file='" + c.dir + "/bus.conf'",
                                         c.dir + "/bus.log");
  }
  for (Cabinet& c : cabinets) {
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(c.dir + "/bus"); }, 10)) << readFile(c.dir + "/bus.log");
    c.input = std::make_unique<Background>(c.env, KRVINPUT_PATH, c.dir + "/input.log");
    c.exporter = std::make_unique<Background>(c.env, KRVEXPORTER_PATH, c.dir + "/exporter.log");
  }
  static const std::regex listening(R"(listening on 127\.0\.0\.1:([0-9]+))");
  for (Cabinet& c : cabinets) {
    std::smatch m;
    std::string log;
    ASSERT_TRUE(waitUntil([&] { return std::regex_search(log = readFile(c.dir + "/exporter.log"), m, listening); }, 10))
        << "cabinet " << c.id << ":\n" << log;
    c.port = uint16_t(std::stoi(m[1].str()));
  }

  // The operator's server: the shipped rules, with their waits cut to seconds.
  std::string rules = readFile(KRV_EXPORTER_EXAMPLES "/korvane-alerts.yml");
  rules = std::regex_replace(rules, std::regex("for: [0-9]+m"), "for: 3s");
  std::ofstream(world.path("korvane-alerts.yml")) << rules;
  std::ofstream config(world.path("prometheus.yml"));
  config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - korvane-alerts.yml\n"
         << "scrape_configs:\n  - job_name: korvane\n    static_configs:\n      - targets:\n";
  for (const Cabinet& c : cabinets) config << "          - 127.0.0.1:" << c.port << "\n";
  config.close();
  const uint16_t promPort = freePort();
  Background prometheus({}, "prometheus --config.file='" + world.path("prometheus.yml") + "' --storage.tsdb.path='" +
                                world.path("tsdb") + "' --web.listen-address=127.0.0.1:" + std::to_string(promPort),
                        world.path("prometheus.log"));
  ASSERT_TRUE(waitUntil([&] { return queryValue(promPort, "count(korvane_input_server_up == 1)") == "8"; }, 60))
      << "not every cabinet is scraped with its input server up:\n" << httpGet(promPort, "/api/v1/targets") << "\n"
      << readFile(world.path("prometheus.log")).substr(0, 4000);

  // Coins through each driver: cabinet n gets n pulses on mechanism 1 and one on mechanism 2.
  int inserted = 0;
  for (Cabinet& c : cabinets) {
    c.board.coinCount[0] += c.id;
    c.board.coinCount[1] += 1;
    c.writeBoard();
    inserted += c.id + 1;
  }
  EXPECT_TRUE(waitUntil([&] { return queryValue(promPort, "sum(korvane_coins_total)") == std::to_string(inserted); }, 30))
      << "sum(korvane_coins_total) = " << queryValue(promPort, "sum(korvane_coins_total)") << ", inserted " << inserted;
  EXPECT_EQ(queryValue(promPort, "korvane_coins_total{cabinet=\"5\",cabinet_name=\"row-5\",mechanism=\"1\"}"), "5");
  EXPECT_EQ(queryValue(promPort, "sum(korvane_credits)"), std::to_string(inserted));

  // Cabinet 3's exporter stops: the cabinet-down alert fires for it, and only for it.
  const std::string down = "127.0.0.1:" + std::to_string(cabinets[2].port);
  cabinets[2].exporter->stop();
  EXPECT_TRUE(waitUntil([&] {
    return queryValue(promPort, "ALERTS{alertname=\"KorvaneCabinetDown\",alertstate=\"firing\",instance=\"" + down + "\"}") == "1";
  }, 30)) << httpGet(promPort, "/api/v1/alerts");
  EXPECT_EQ(queryValue(promPort, "count(ALERTS{alertname=\"KorvaneCabinetDown\"})"), "1");
  std::printf("fleet of %d cabinets: %.1f s from the first start to the alert\n", kCabinets,
              std::chrono::duration<double>(Clock::now() - started).count());

  prometheus.stop();
  for (Cabinet& c : cabinets) {
    c.exporter.reset();
    c.input.reset();
    c.bus.reset();
    std::filesystem::remove("/dev/shm" + c.events);
  }
}

}  // namespace
}  // namespace krv::exporter
