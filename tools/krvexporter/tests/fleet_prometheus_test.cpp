// A fleet on one machine: eight cabinets, each with its own settings store, event
// namespace, private bus, input server on the scripted test driver and exporter, scraped
// by a real Prometheus server (Debian's package) with the shipped alert rules. As root the
// cabinets sit in network namespaces (the link tests' lab), each exporter on its own
// address, and Prometheus in a ninth namespace scrapes them across the lab's bridge;
// elsewhere the same fleet runs on loopback (the test says which). Coins go in through
// each cabinet's driver and the demo game takes plays on some cabinets; Prometheus's query
// API must then count exactly those coins and plays, and the cabinet-down alert must fire
// for a cabinet whose exporter stops. Skipped where prometheus cannot run.
//
// KRV_FLEET_LOOPBACK=1 runs the loopback form as root too.
// For the README's picture (scripts/fleet-screenshot.sh): KRV_FLEET_ROUNDS inserts the
// coins in that many rounds 5 s apart, and KRV_FLEET_HOLD names a file the test writes
// with Prometheus's place once the figures are in, then waits (up to 10 min) until that
// file is removed before it takes a cabinet down.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_world.h"
#include "input/drivers/input_driver.h"
#include "link/tests/netns_lab.h"
#include "tools/krvexporter/tests/http_get.h"
#include "platform/process.h"

namespace krv::exporter {
namespace {

constexpr int kCabinets = 8;
constexpr int kOperator = kCabinets + 1;  // where Prometheus runs
constexpr uint16_t kPrometheusPort = 9090;  // in the operator's namespace
constexpr int kPrice = 2;                  // coins per play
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
  // Its exit status once it ended within `ms`.
  std::optional<int> finish(int ms) { return child_ ? child_->wait(ms) : std::nullopt; }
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

// Where the fleet runs. As root: the link tests' lab, one network namespace per cabinet
// (10.77.0.<n>) and one for the operator's Prometheus (10.77.0.9), joined by a bridge;
// each process is started inside its namespace. Elsewhere: every process on this
// machine's loopback. The rest of the test is the same for both.
class FleetRig {
 public:
  // KRV_FLEET_LOOPBACK=1 asks for the loopback form where the lab could be made.
  FleetRig() {
    if (const char* loopback = std::getenv("KRV_FLEET_LOOPBACK"); loopback && std::string(loopback) == "1") {
      why_ = "asked for by KRV_FLEET_LOOPBACK=1";
      return;
    }
    lab_ = std::make_unique<link::lab::NetnsLab>(kOperator);
    if (!lab_->available()) {
      why_ = lab_->reason();
      lab_.reset();
    }
  }
  ~FleetRig() {
    for (auto& b : background_) b.reset();
    lab_.reset();  // ends what still runs in the namespaces and removes them
  }

  bool namespaces() const { return lab_ != nullptr; }
  const std::string& whyLoopback() const { return why_; }
  // The namespace of cabinet `where` (or the operator's); "" on loopback.
  std::string namespaceOf(int where) const { return lab_ ? lab_->namespaceName(where) : ""; }
  // The address a cabinet's exporter (or the operator's Prometheus) listens on.
  std::string address(int where) const { return lab_ ? "10.77.0." + std::to_string(where) : "127.0.0.1"; }

  // Runs `command` (a shell line) with `env` in `where`'s namespace, output to `log`.
  int start(int where, const std::vector<std::string>& env, const std::string& command, const std::string& log) {
    if (!lab_) {
      background_.push_back(std::make_unique<Background>(env, command, log));
      return int(background_.size()) - 1;
    }
    std::string line = "exec env";
    for (const std::string& e : env) line += " '" + e + "'";
    line += " " + command + " > '" + log + "' 2>&1";
    return lab_->start(where, "/bin/sh", {"-c", line});
  }
  // Its exit status once it ended within `ms`.
  std::optional<int> finish(int h, int ms) {
    if (!lab_) return background_[size_t(h)]->finish(ms);
    const int pid = lab_->process(h).pid;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      siginfo_t info{};
      // WNOWAIT: the lab reaps its own processes (and records the status).
      if (pid <= 0 || waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lab_->terminate(h);  // an ended process: only reaped
    return lab_->process(h).exitCode;
  }
  void stop(int h) {
    if (lab_)
      lab_->terminate(h);
    else
      background_[size_t(h)]->stop();
  }
  std::string get(int from, const std::string& host, uint16_t port, const std::string& target) const {
    return testing::httpGet(namespaceOf(from), host, port, target);
  }

 private:
  std::unique_ptr<link::lab::NetnsLab> lab_;
  std::string why_;
  std::vector<std::unique_ptr<Background>> background_;
};

struct Cabinet {
  int id = 0;
  std::string dir, events;
  std::vector<std::string> env;
  input::InputState board{};
  int bus = -1, input = -1, exporter = -1;
  std::string address;
  uint16_t port = 0;
  int coins = 0, plays = 0;

  void writeBoard() {
    const std::string path = dir + "/input.state", tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(&board), sizeof board);
    std::rename(tmp.c_str(), path.c_str());
  }
};

// The operator's Prometheus, asked from where it runs.
class PrometheusApi {
 public:
  PrometheusApi(const FleetRig& rig, uint16_t port) : rig_(rig), port_(port) {}
  std::string get(const std::string& target) const { return rig_.get(kOperator, "127.0.0.1", port_, target); }
  // The answer to an instant query: the first sample's value, or "" when none.
  std::string value(const std::string& query) const {
    const std::string reply = get("/api/v1/query?query=" + urlEncode(query));
    // "value":[<time>,"<value>"]
    const size_t sample = reply.find("\"value\":[");
    if (sample == std::string::npos) return "";
    const size_t open = reply.find(",\"", sample);
    const size_t close = open == std::string::npos ? open : reply.find('"', open + 2);
    return close == std::string::npos ? "" : reply.substr(open + 2, close - open - 2);
  }
  bool becomes(const std::string& query, const std::string& expected, int seconds) const {
    return waitUntil([&] { return value(query) == expected; }, seconds);
  }

 private:
  const FleetRig& rig_;
  uint16_t port_;
};

int envNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(FleetOnPrometheus, CoinsAndPlaysOfEveryCabinetAddUpAndACabinetGoingDownRaisesTheAlert) {
  std::string error;
  {
    auto probe = platform::ChildProcess::start({"/bin/sh", "-c", "prometheus --version > /dev/null 2>&1"}, &error);
    if (!probe || probe->wait(20000).value_or(1) != 0) GTEST_SKIP() << "skipped: prometheus cannot run here";
  }
  testkit::TestWorld world;
  FleetRig rig;
  if (rig.namespaces())
    std::printf("fleet in network namespaces: cabinets at 10.77.0.1-%d, Prometheus at 10.77.0.%d\n", kCabinets, kOperator);
  else
    std::printf("the fleet runs on loopback: %s\n", rig.whyLoopback().c_str());
  RecordProperty("fleet_network", rig.namespaces() ? "namespaces" : "loopback");
  const auto started = Clock::now();
  std::vector<Cabinet> cabinets(kCabinets);
  for (int i = 0; i < kCabinets; ++i) {
    Cabinet& c = cabinets[size_t(i)];
    c.id = i + 1;
    c.address = rig.address(c.id);
    c.dir = world.path("cab" + std::to_string(c.id));
    std::filesystem::create_directories(c.dir);
    c.events = "/krv-fleet-" + std::to_string(getpid()) + "-" + std::to_string(c.id);
    c.env = {"KRV_SETTINGS=" + c.dir + "/settings.db", "KRV_EVENTS=" + c.events, "KRV_BUS=session",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + c.dir + "/bus", "KRV_TEST_INPUT_FILE=" + c.dir + "/input.state"};
    std::ofstream(c.dir + "/bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << c.dir << "/bus</listen><auth>EXTERNAL</auth>"
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        << "<allow own=\"*\"/></policy></busconfig>\n";
    // In namespaces every exporter has the default port on its cabinet's address; on
    // loopback they share 127.0.0.1 and each takes a port the system picks.
    std::ofstream(c.dir + "/cabinet.reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
        << "\"InputLib\"=\"" << KRV_IN_TEST << "\"\n\"CabinetID\"=dword:" << std::hex << c.id << std::dec << "\n"
        << "\"CoinsPerPlay\"=dword:" << kPrice << "\n\"KrvNetInterface\"=\"192.0.2.77\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps\\race]\n\"launchGame\"=\"" KRVDEMOGAME_PATH "\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Exporter]\n"
        << "\"Enabled\"=dword:00000001\n\"Address\"=\"" << c.address << "\"\n\"Port\"=dword:"
        << (rig.namespaces() ? "00002695" : "00000000") << "\n\"Name\"=\"row-" << c.id << "\"\n";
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
    c.bus = rig.start(c.id, c.env, "dbus-daemon --nofork --nopidfile --config-file='" + c.dir + "/bus.conf'",
                      c.dir + "/bus.log");
  }
  for (Cabinet& c : cabinets) {
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(c.dir + "/bus"); }, 10)) << readFile(c.dir + "/bus.log");
    c.input = rig.start(c.id, c.env, KRVINPUT_PATH, c.dir + "/input.log");
    c.exporter = rig.start(c.id, c.env, KRVEXPORTER_PATH, c.dir + "/exporter.log");
  }
  for (Cabinet& c : cabinets) {
    std::string log, address, port;
    // "listening on <address>:<port>"
    const auto listening = [&] {
      log = readFile(c.dir + "/exporter.log");
      const size_t at = log.find("listening on ");
      if (at == std::string::npos) return false;
      const size_t from = at + std::strlen("listening on ");
      const size_t colon = log.find(':', from);
      const size_t end = colon == std::string::npos ? colon : log.find_first_not_of("0123456789", colon + 1);
      if (colon == std::string::npos || end == colon + 1) return false;
      address = log.substr(from, colon - from);
      port = log.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
      return true;
    };
    ASSERT_TRUE(waitUntil(listening, 10)) << "cabinet " << c.id << ":\n" << log;
    ASSERT_EQ(address, c.address) << log;
    c.port = uint16_t(std::stoi(port));
  }

  // The operator's server: the shipped rules, with their waits cut to seconds.
  std::string rules = readFile(KRV_EXPORTER_EXAMPLES "/korvane-alerts.yml");
  for (size_t at = rules.find("for: "); at != std::string::npos; at = rules.find("for: ", at + 1)) {
    const size_t digits = at + std::strlen("for: ");
    const size_t unit = rules.find_first_not_of("0123456789", digits);
    if (unit != std::string::npos && unit > digits && rules[unit] == 'm') rules.replace(digits, unit + 1 - digits, "3s");
  }
  std::ofstream(world.path("korvane-alerts.yml")) << rules;
  std::ofstream config(world.path("prometheus.yml"));
  config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - korvane-alerts.yml\n"
         << "scrape_configs:\n  - job_name: korvane\n    static_configs:\n      - targets:\n";
  for (const Cabinet& c : cabinets) config << "          - " << c.address << ":" << c.port << "\n";
  config.close();
  const uint16_t promPort = rig.namespaces() ? kPrometheusPort : freePort();
  const int prometheus = rig.start(kOperator, {},
                                   "prometheus --config.file='" + world.path("prometheus.yml") + "' --storage.tsdb.path='" +
                                       world.path("tsdb") + "' --web.listen-address=127.0.0.1:" + std::to_string(promPort),
                                   world.path("prometheus.log"));
  const PrometheusApi api(rig, promPort);
  ASSERT_TRUE(api.becomes("count(korvane_input_server_up == 1)", "8", 60))
      << "not every cabinet is scraped with its input server up:\n" << api.get("/api/v1/targets") << "\n"
      << readFile(world.path("prometheus.log")).substr(0, 4000);
  // Each cabinet answers at its own address with its own ID.
  for (const Cabinet& c : cabinets) {
    const std::string instance = c.address + ":" + std::to_string(c.port);
    EXPECT_EQ(api.value("korvane_input_server_up{instance=\"" + instance + "\",cabinet=\"" + std::to_string(c.id) + "\"}"), "1")
        << instance;
  }

  // Coins through each driver. The first round: cabinet n gets n pulses on mechanism 1 and
  // one on mechanism 2; further rounds (for a graph) more on the higher cabinets.
  const int rounds = std::max(1, envNumber("KRV_FLEET_ROUNDS", 1));
  int inserted = 0;
  for (int r = 0; r < rounds; ++r) {
    if (r > 0) std::this_thread::sleep_for(std::chrono::seconds(5));
    for (Cabinet& c : cabinets) {
      const int one = r == 0 ? c.id : c.id * (r % 3 == 0 ? 2 : 1) / 2, two = r == 0 ? 1 : (c.id + r) % 2;
      c.board.coinCount[0] += one;
      c.board.coinCount[1] += two;
      c.writeBoard();
      c.coins += one + two;
      inserted += one + two;
    }
  }
  EXPECT_TRUE(api.becomes("sum(korvane_coins_total)", std::to_string(inserted), 30))
      << "sum(korvane_coins_total) = " << api.value("sum(korvane_coins_total)") << ", inserted " << inserted;
  EXPECT_EQ(api.value("sum(korvane_coins_total{cabinet=\"5\",cabinet_name=\"row-5\"})"), std::to_string(cabinets[4].coins));
  EXPECT_EQ(api.value("sum(korvane_credits)"), std::to_string(inserted));

  // Plays: on every other cabinet the demo game takes plays, one a run (cabinet 2n takes
  // n), each paid from the credits through DeductPlay.
  int taken = 0;
  for (int play = 1; play <= kCabinets / 2; ++play) {
    std::vector<std::pair<Cabinet*, int>> games;
    for (Cabinet& c : cabinets)
      if (c.id % 2 == 0 && play <= c.id / 2)
        games.emplace_back(&c, rig.start(c.id, c.env,
                                         KRVDEMOGAME_PATH " --game race --auto-start --headless --lap-seconds 0.5"
                                                          " --attract-seconds 20",
                                         c.dir + "/game" + std::to_string(play) + ".log"));
    for (auto& [c, game] : games) {
      const std::optional<int> status = rig.finish(game, 40000);
      EXPECT_EQ(status, std::optional<int>(0)) << "cabinet " << c->id << ", play " << play << ":\n"
                                               << readFile(c->dir + "/game" + std::to_string(play) + ".log");
      if (status == 0) {
        ++c->plays;
        ++taken;
      }
    }
  }
  EXPECT_EQ(taken, 1 + 2 + 3 + 4);
  EXPECT_TRUE(api.becomes("sum(korvane_game_plays_total{game=\"race\"})", std::to_string(taken), 30))
      << "plays counted " << api.value("sum(korvane_game_plays_total)") << ", taken " << taken;
  EXPECT_EQ(api.value("korvane_game_plays_total{cabinet=\"8\",game=\"race\"}"), std::to_string(cabinets[7].plays));
  EXPECT_EQ(api.value("count(korvane_game_plays_total)"), std::to_string(kCabinets / 2)) << "only the cabinets that played";
  EXPECT_EQ(api.value("sum(korvane_game_coins_total)"), std::to_string(kPrice * taken));
  EXPECT_TRUE(api.becomes("sum(korvane_credits)", std::to_string(inserted - kPrice * taken), 10))
      << "credits left " << api.value("sum(korvane_credits)");
  EXPECT_EQ(api.value("sum(korvane_coins_total)"), std::to_string(inserted)) << "plays take credits, not coins";

  if (const char* hold = std::getenv("KRV_FLEET_HOLD"); hold && *hold) {
    const std::string tmp = std::string(hold) + ".tmp";
    std::ofstream(tmp) << "namespace=" << rig.namespaceOf(kOperator) << "\nurl=http://127.0.0.1:" << promPort << "\n";
    std::rename(tmp.c_str(), hold);
    std::printf("Prometheus held up (remove %s to go on)\n", hold);
    std::fflush(stdout);
    waitUntil([&] { return !std::filesystem::exists(hold); }, 600);
  }

  // Cabinet 3's exporter stops: the cabinet-down alert fires for it, and only for it.
  const std::string down = cabinets[2].address + ":" + std::to_string(cabinets[2].port);
  rig.stop(cabinets[2].exporter);
  EXPECT_TRUE(api.becomes("ALERTS{alertname=\"KorvaneCabinetDown\",alertstate=\"firing\",instance=\"" + down + "\"}", "1", 30))
      << api.get("/api/v1/alerts");
  EXPECT_EQ(api.value("count(ALERTS{alertname=\"KorvaneCabinetDown\"})"), "1");
  std::printf("fleet of %d cabinets (%s): %.1f s from the first start to the alert\n", kCabinets,
              rig.namespaces() ? "network namespaces" : "loopback",
              std::chrono::duration<double>(Clock::now() - started).count());

  rig.stop(prometheus);
  // Each input server takes about a second to end: the cabinets stop side by side.
  std::vector<std::thread> stopping;
  for (Cabinet& c : cabinets)
    stopping.emplace_back([&rig, &c] {
      rig.stop(c.exporter);
      rig.stop(c.input);
      rig.stop(c.bus);
    });
  for (std::thread& t : stopping) t.join();
  for (Cabinet& c : cabinets) {
    std::filesystem::remove("/dev/shm" + c.events);
  }
}

}  // namespace
}  // namespace krv::exporter
