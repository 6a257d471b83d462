// Exporter benchmarks: what one scrape costs a cabinet, and whether scraping delays the
// motion loop.
//  BM_ScrapeStore          one page from a store holding a busy cabinet's audits (20 games),
//                          no server running: the store part alone.
//  BM_ScrapeWithInput      the same with the real KrvInput running on a private bus (its
//                          live figures: seven calls); the exporter's CPU time, and the
//                          input server's CPU per scrape as the counter server_cpu_us.
//  BM_ScrapeOverHttp       a whole HTTP GET /metrics on loopback against the endpoint, the
//                          process's CPU time (client, HTTP thread and page).
//  BM_MotionLoopWhileScraped  the real 10 ms motion loop (system clock, no PM QoS request)
//                          for KRV_BENCH_LOOP_SECONDS (default 3) with scrapes:0 none, or
//                          scrapes:N per second from another thread: how late each pass
//                          ends after its deadline (median, p99, worst).
#include <benchmark/benchmark.h>
#include <time.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "motion/drivers/motion_driver.h"
#include "platform/cpu_latency.h"
#include "tools/krvexporter/exporter.h"
#include "tools/krvexporter/http_endpoint.h"

using namespace krv;

namespace {

// Writes through the settings store, so the callers construct their test world first. The 20 games
// get slightly different counts (Games 1000 to 1019), and Resets cycles through 0, 1 and 2.
void seedBusyCabinet() {
  const char* log = "Software\\Korvane\\Log";
  writeDword(log, "numCoin1", 152340);
  writeDword(log, "numCoin2", 23011);
  writeDword(log, "serviceCoins", 311);
  writeDword(log, "Resets", 40);
  for (int g = 0; g < 20; ++g) {
    const std::string key = std::string(log) + "\\game" + std::to_string(g);
    writeDword(key.c_str(), "Games", 1000 + g);
    writeDword(key.c_str(), "Continues", 200 + g);
    writeDword(key.c_str(), "Coins", 9000 + g);
    writeDword(key.c_str(), "Resets", g % 3);
    // These are float variables because writeSetting takes their address together with a "%f"
    // format. The value in first serves two settings, the first-credit and the select average.
    float samples = 900, avg = 181.5f, first = 120, cs = 150, ca = 1.4f;
    writeSetting(key.c_str(), "AuditSamples", "%f", &samples);
    writeSetting(key.c_str(), "AuditAverageGame", "%f", &avg);
    writeSetting(key.c_str(), "AuditAverageFirstCredit", "%f", &first);
    writeSetting(key.c_str(), "AuditAverageSelect", "%f", &first);
    writeSetting(key.c_str(), "AuditContinueSamples", "%f", &cs);
    writeSetting(key.c_str(), "AuditAverageContinues", "%f", &ca);
  }
}

void BM_ScrapeStore(benchmark::State& state) {
  testkit::TestWorld world;
  seedBusyCabinet();
  exporter::Exporter e(1, "bench", false);
  size_t bytes = 0;
  for (auto _ : state) bytes = e.page().size();
  state.counters["page_bytes"] = double(bytes);
}
BENCHMARK(BM_ScrapeStore)->Unit(benchmark::kMicrosecond);

// CPU time (user + system) of a process so far, in microseconds, from /proc.
double processCpuUs(int pid) {
  // The second field of stat is the program name in parentheses, which may itself hold spaces or a
  // ')'. Parsing therefore starts after the last ')', where field 3 begins. An unreadable file
  // leaves the line empty and gives 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Fields 14 and 15 count clock ticks: at 100 ticks a second, 250 ticks become 2,500,000 us. One
  // tick is then 10,000 us, so a per-scrape figure means something only when spread over many
  // scrapes.
  return (utime + stime) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

int inputServerPid() {
  return int(readDword(kRootKey, "InputProcID", 0));
}

void BM_ScrapeWithInput(benchmark::State& state) {
  input::testing::BusWorld w;
  if (!w.busOk()) {
    state.SkipWithError("no private bus");
    return;
  }
  seedBusyCabinet();
  input::InputClient game;
  game.Ping();
  game.SimulateCoin();
  exporter::Exporter e(1, "bench", false);
  // Building one page before the loop also keeps the connection cost out of the server's CPU
  // figure, whose starting value is read just below.
  e.page();  // connects
  const int server = inputServerPid();
  const double serverBefore = server > 0 ? processCpuUs(server) : 0;
  for (auto _ : state) benchmark::DoNotOptimize(e.page());
  // Without a process id the counter is left out rather than reported as zero.
  if (server > 0)
    state.counters["server_cpu_us"] = (processCpuUs(server) - serverBefore) / double(state.iterations());
}
BENCHMARK(BM_ScrapeWithInput)->Unit(benchmark::kMicrosecond);

// Returns the whole reply, headers included, or an empty string when the connection fails.
// "Connection: close" matters: the read loop ends at end of stream or on an error, not by counting
// the body's length.
std::string get(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    static const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
    // SIGPIPE could end the benchmark.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[16384];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  return reply;
}

void BM_ScrapeOverHttp(benchmark::State& state) {
  testkit::TestWorld world;
  seedBusyCabinet();
  exporter::Exporter e(1, "bench", false);
  // The handler holds a reference to e, so e is declared first and outlives the endpoint.
  exporter::HttpEndpoint endpoint([&e] { return e.page(); });
  std::string error;
  // Port 0 lets the system choose a free port; endpoint.port() then tells the client which one.
  if (!endpoint.start("127.0.0.1", 0, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    // The 12 characters compared are the protocol and status code. An empty reply from a failed
    // connection differs too, so it stops the run.
    if (get(endpoint.port()).compare(0, 12, "HTTP/1.1 200") != 0) {
      state.SkipWithError("scrape failed");
      return;
    }
  }
}
BENCHMARK(BM_ScrapeOverHttp)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Shared by the driver's output and the benchmark; the mutex guards both the flag and the list
// while the driver runs.
struct Writes {
  std::mutex mutex;
  std::vector<int64_t> ns;
  bool recording = false;
};

class TimingOutput final : public motion::OutputLayer {
 public:
  explicit TimingOutput(Writes& w) : w_(w) {}
  int open(motion::CalibrationRecord&) override { return 0; }
  int write(const motion::Commands&) override {
    // The time is taken before the lock, so waiting for the mutex does not count as lateness.
    const int64_t t = nowNs();
    std::lock_guard lock(w_.mutex);
    // Stops at the reserved capacity, so recording cannot reallocate inside the loop being timed;
    // further writes are dropped.
    if (w_.recording && w_.ns.size() < w_.ns.capacity()) w_.ns.push_back(t);
    return 0;
  }
  int recalibrate() override { return 0; }
  int close() override { return 0; }

 private:
  Writes& w_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(size_t(std::ceil(p * double(v.size()))) - 1, v.size() - 1)];
}

void BM_MotionLoopWhileScraped(benchmark::State& state) {
  const char* env = std::getenv("KRV_BENCH_LOOP_SECONDS");
  const double seconds = env ? std::atof(env) : 3.0;
  const int scrapesPerSecond = int(state.range(0));
  for (auto _ : state) {
    testkit::TestWorld world;
    seedBusyCabinet();
    exporter::Exporter e(1, "bench", false);
    exporter::HttpEndpoint endpoint([&e] { return e.page(); });
    std::string error;
    if (!endpoint.start("127.0.0.1", 0, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    Writes writes;
    // Room for 100 writes a second plus 1000 spare: 1300 for the default 3 seconds.
    writes.ns.reserve(size_t(seconds * 100) + 1000);
    motion::DriverVariant variant;
    variant.name = "bench";
    variant.makeOutput = [&writes] { return std::make_unique<TimingOutput>(writes); };
    motion::DriverEnvironment environment;
    environment.cpuLatency = std::make_shared<platform::RecordingCpuLatency>();
    motion::MotionDriver driver(variant, environment);
    if (driver.initMotion(10) != 0) {
      state.SkipWithError("initMotion failed");
      return;
    }
    while (driver.loopTimerRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::atomic<bool> stop{false};
    std::atomic<int> scrapes{0};
    std::thread scraper([&] {
      // Leaves before the division below; the thread can still be joined.
      if (scrapesPerSecond == 0) return;
      const auto period = std::chrono::microseconds(1'000'000 / scrapesPerSecond);
      auto next = std::chrono::steady_clock::now();
      while (!stop) {
        get(endpoint.port());
        ++scrapes;
        // Advances from the previous due time, not from now, so a slow scrape is caught up instead
        // of lowering the rate. At 20 a second the period is 50,000 us.
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
    {
      std::lock_guard lock(writes.mutex);
      writes.recording = true;
    }
    const int64_t start = nowNs();
    const int64_t end = start + int64_t(seconds * 1e9);
    double command[6];
    for (int64_t t = start; t < end; t = nowNs()) {
      std::fill(command, command + 6, 0.6 * std::sin(double(t - start) * 1e-9 * 1.3));
      driver.updateActuators(command);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
      // Once this is cleared under the lock nothing more is appended, so the list can be read
      // below without it.
      std::lock_guard lock(writes.mutex);
      writes.recording = false;
    }
    stop = true;
    // The scraper uses the endpoint and the counters by reference, so it must end before they go
    // out of scope.
    scraper.join();
    driver.closeMotion();

    constexpr int64_t kPeriodNs = 10'000'000;
    std::vector<double> lateUs;
    int64_t served = 0;
    for (int64_t w : writes.ns) {
      const int64_t since = w - start, deadline = served + 1;
      const int64_t late = since - deadline * kPeriodNs;
      lateUs.push_back(double(late) / 1000.0);
      // After a pass a full period late, the count jumps to the latest deadline already gone by.
      // With deadline 2 due at 20 ms and a write at 57 ms, late is 37 ms and served becomes 4, so
      // the next write is held against deadline 5 at 50 ms.
      served = late >= kPeriodNs ? since / kPeriodNs - 1 : deadline;
    }
    const double earliest = lateUs.empty() ? 0 : *std::min_element(lateUs.begin(), lateUs.end());
    // The start time falls at an arbitrary point between timer ticks, and subtracting the smallest
    // lateness removes that offset: 3200, 3250 and 3900 us become 0, 50 and 700. A delay common to
    // all passes therefore does not show.
    for (double& l : lateUs) l -= earliest;  // against the timer's own grid
    state.counters["scrapes"] = double(scrapes.load());
    state.counters["passes"] = double(lateUs.size());
    state.counters["grid_median_us"] = percentile(lateUs, 0.5);
    state.counters["grid_p99_us"] = percentile(lateUs, 0.99);
    state.counters["grid_worst_us"] = percentile(lateUs, 1.0);
  }
}
// One iteration, because the body itself runs for the whole measuring time; 0 scrapes is the
// baseline for 20.
BENCHMARK(BM_MotionLoopWhileScraped)->ArgName("scrapes")->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
