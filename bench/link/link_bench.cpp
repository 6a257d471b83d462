// Link figures: on a private namespace network, the time from LinkBegin on every cabinet
// to all of them linked with the same host and the clock-offset error after linking,
// for 16 cabinets against 8 as the anchor (rounds alternate between the two, 3 each by
// default, KRV_LINK_BENCH_ROUNDS), p50/p99 and the ratio; aim: 16 cabinets link within
// twice the time 8 take, and hold offsets within 5 ms once settled. Then, in process,
// how many datagrams one engine handles per second (google-benchmark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/anchored.h"
#include "common/testing/test_world.h"
#include "link/link_engine.h"
#include "link/tests/netns_lab.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace {

using krv::link::lab::field;
using krv::link::lab::NetnsLab;

// Takes the first match in output order, so for a state that is reported repeatedly it gives the
// moment it was reached. An empty key matches on the prefix alone, as the "begin " lookup needs.
// Returns -1 if no line matches; a matching line must carry a numeric t, since std::stoll throws
// otherwise.
int64_t firstTime(const std::vector<std::string>& lines, const std::string& prefix, const std::string& key,
                  const std::string& value) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0 && (key.empty() || field(l, key) == value)) return std::stoll(field(l, "t"));
  return -1;
}

// Cabinets share one kernel clock, so every true offset is 0: what is measured is the error.
// Over every "offsets" line from `after` on, or only the last one.
double maxOffsetError(const std::vector<std::string>& lines, int64_t after, bool lastOnly = false) {
  double worst = 0;
  std::vector<std::string> picked;
  // The trailing space in the prefix keeps out other line kinds that merely begin with the same
  // word.
  for (const auto& l : lines)
    if (l.rfind("offsets ", 0) == 0 && std::stoll(field(l, "t")) >= after) picked.push_back(l);
  // Lines come in output order, so the last one picked is the newest. With none picked the result
  // stays 0.
  if (lastOnly && picked.size() > 1) picked.erase(picked.begin(), picked.end() - 1);
  for (const auto& l : picked) {
    size_t p = 0;
    // The leading space in " off" keeps the line's own "offsets" word from matching. A field "
    // off2=-0.4" contributes 0.4. For the last field on a line, end is npos and substr stops at
    // the end of the string. Continuing from the '=' moves the search on to the next field.
    while ((p = l.find(" off", p)) != std::string::npos) {
      size_t eq = l.find('=', p);
      size_t end = l.find(' ', eq);
      worst = std::max(worst, std::fabs(std::stod(l.substr(eq + 1, end - eq - 1))));
      p = eq;
    }
  }
  return worst;
}

struct LinkRound {
  bool ok = false;
  std::string reason;
  double linkMs = 0, offsetWorst = 0, offsetSettled = 0;
};

// n cabinets begin together; the time from the last LinkBegin to the last cabinet linked.
LinkRound linkRound(int n) {
  LinkRound r;
  NetnsLab lab(n);
  if (!lab.available()) {
    r.reason = "network namespaces unavailable: " + lab.reason();
    return r;
  }
  const int64_t beginAt = NetnsLab::wallMs() + 1000 + 100 * n;
  std::vector<int> procs;
  for (int c = 1; c <= n; ++c)
    procs.push_back(lab.start(c, KRV_LINK_DEMO, {"--game", "BENCH", "--cabinet", std::to_string(c), "--begin-at",
                                                 std::to_string(beginAt), "--send-ms", "100"}));
  const unsigned all = n >= 32 ? ~0u : (1u << n) - 1;
  char maskText[16];
  std::snprintf(maskText, sizeof maskText, "0x%x", all);
  auto linked = [&](const std::vector<std::string>& lines) {
    for (const auto& l : lines)
      if (l.rfind("view ", 0) == 0 && field(l, "state") == "linked" && field(l, "host") == "1" &&
          field(l, "mask") == maskText)
        return true;
    return false;
  };
  bool ok = true;
  for (int p : procs) ok = lab.waitFor(p, linked, 20000) && ok;
  if (!ok) {
    for (int p : procs) lab.terminate(p);
    r.reason = "cabinets did not link";
    return r;
  }
  int64_t lastBegin = 0, lastLinked = 0;
  for (int p : procs) {
    auto lines = lab.lines(p);
    lastBegin = std::max(lastBegin, firstTime(lines, "begin ", "", ""));
    int64_t t = -1;
    for (const auto& l : lines)
      if (l.rfind("view ", 0) == 0 && linked({l})) {
        t = std::stoll(field(l, "t"));
        break;
      }
    lastLinked = std::max(lastLinked, t);
  }
  // Let a few list rounds (time replies) pass, then read the offsets everyone measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (int p : procs) {
    r.offsetWorst = std::max(r.offsetWorst, maxOffsetError(lab.lines(p), lastLinked));
    r.offsetSettled = std::max(r.offsetSettled, maxOffsetError(lab.lines(p), lastLinked, true));
  }
  for (int p : procs) lab.terminate(p);
  r.linkMs = double(lastLinked - lastBegin);
  r.ok = true;
  return r;
}

// 16 cabinets against 8, interleaved; false when a round failed.
bool linkTimes() {
  krv::testkit::TestWorld world;
  const char* roundsText = std::getenv("KRV_LINK_BENCH_ROUNDS");
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);
  krv::bench::Samples link16, link8, settled16, settled8;
  for (int round = 0; round < rounds; ++round)
    for (int side = 0; side < 2; ++side) {
      const int n = (side == 0) == (round % 2 == 0) ? 16 : 8;
      const LinkRound r = linkRound(n);
      if (!r.ok) {
        std::printf("link with %d cabinets: %s\n", n, r.reason.c_str());
        return false;
      }
      std::printf("round %d, %2d cabinets: linked %.0f ms after the last begin, offset error %.2f ms (settled %.2f ms)\n",
                  round + 1, n, r.linkMs, r.offsetWorst, r.offsetSettled);
      std::fflush(stdout);
      (n == 16 ? link16 : link8).add(r.linkMs);
      (n == 16 ? settled16 : settled8).add(r.offsetSettled);
    }
  bool met = krv::bench::reportAnchored("link time, 16 cabinets", link16, "8 cabinets", link8, "ms", krv::bench::Aim{2.0, 0});
  met &= krv::bench::reportAnchored("settled offset error, 16 cabinets", settled16, "8 cabinets", settled8, "ms",
                                    krv::bench::Aim{0, 5.0});
  std::printf("link aims %s\n", met ? "met" : "not all met");
  return true;
}

struct NullSignals : krv::link::LinkSignals {
  void requestOperatorConsole() override {}
  void reportError(uint32_t, const std::string&) override {}
};
// Drops whatever the engine sends, so no socket cost enters the figure.
struct NullTransport : krv::link::LinkTransport {
  void send(uint32_t, const uint8_t*, size_t) override {}
};

// One engine, seven linked peers sending the everyday mix: status, slots, data, lists.
void BM_DatagramsHandledPerSecond(benchmark::State& state) {
  using namespace krv::link;
  krv::testkit::TestWorld world;
  krv::platform::DebugCapture quiet;
  krv::platform::ManualClock clock;
  NullSignals signals;
  NullTransport transport;
  LinkIdentity me{{2, 0, 0, 0, 0, 1}, 0x0100000A, 0xFF00000A};
  LinkEngine engine(clock, signals, &transport, me);
  engine.start();
  engine.setGame("BENCH");
  engine.setNumSlots(2);

  constexpr int kPeers = 7;
  std::vector<std::vector<uint8_t>> datagrams;
  MessageBuilder b;
  for (int p = 0; p < kPeers; ++p) {
    Header h;
    h.node = {2, 0, 0, 0, 0, uint8_t(2 + p)};
    h.cabinetId = uint8_t(2 + p);
    h.time = clock.tickMs();
    // The address keeps its first octet in the lowest byte, as me.ip does, so the peer's number
    // goes into the top byte.
    std::vector<ListEntry> entries = {{uint16_t(2 + p), h.node, uint32_t(0x0A | (2 + p) << 24), 1},
                                      {1, me.node, me.ip, 0}};
    h.type = 1;
    datagrams.emplace_back(b.bytes(), b.bytes() + b.list(h, entries));
    h.type = 32;
    // Idle peers of the same game: their data messages are accepted and queued.
    datagrams.emplace_back(b.bytes(), b.bytes() + b.status(h, {0, 0, 0, 0}));
    SlotsPayload s;
    s.snapshot = 1;
    s.gameId = "BENCH";
    s.slots = {{1, 2, 3, 4}, {'a', 'b', 0}};
    h.type = 16;
    datagrams.emplace_back(b.bytes(), b.bytes() + b.slots(h, s));
    std::vector<uint8_t> payload(64, uint8_t(p));
    h.type = 64;
    // Five data messages bring each peer to 8 datagrams, 56 for all seven.
    for (int k = 0; k < 5; ++k) datagrams.emplace_back(b.bytes(), b.bytes() + b.data(h, 0, payload.data(), payload.size()));
  }
  uint32_t seq = 1;
  size_t handled = 0, received = 0;
  for (auto _ : state) {
    for (auto& d : datagrams) {
      ++seq;
      // Patches the prebuilt bytes in place, low byte first (258 becomes 2, 1, 0, 0), so building
      // messages costs nothing in the timed loop. Offsets 8 and 19 must follow the header layout.
      // The first peer's datagrams carry 2 to 9 in the first pass and 58 to 65 in the second, so
      // its numbers keep rising, with gaps.
      d[8] = uint8_t(seq), d[9] = uint8_t(seq >> 8), d[10] = uint8_t(seq >> 16), d[11] = uint8_t(seq >> 24);
      const uint32_t t = clock.tickMs();
      d[19] = uint8_t(t), d[20] = uint8_t(t >> 8), d[21] = uint8_t(t >> 16), d[22] = uint8_t(t >> 24);
      engine.handleDatagram(d.data(), d.size(), 0);
    }
    handled += datagrams.size();
    // Engine time moves 1 ms a pass, whatever the real speed.
    clock.advanceMs(1);
    // Emptying the queue after each pass keeps received data from piling up; this work is part of
    // the measured time.
    int32_t from = 0;
    std::vector<uint8_t> out;
    while (engine.receive(from, out)) ++received;
    // True every 200 passes, when handled is a multiple of 11200, so the engine ticks once per 200
    // ms of its own clock.
    if (handled % (datagrams.size() * 200) == 0) engine.tick(0);
  }
  state.SetItemsProcessed(int64_t(handled));
  // 35 of the 56 datagrams are data, so 0.625 means each was received exactly once; a lower figure
  // means some were not delivered.
  state.counters["data_received_per_datagram"] = handled ? double(received) / double(handled) : 0;
}
BENCHMARK(BM_DatagramsHandledPerSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!linkTimes()) std::printf("link times not measured\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
