// Runs one link object and prints the cabinet table and the link state whenever they
// change, so an operator can watch cabinets find each other and link. One line per event,
// "key=value" fields, so scripts and tests can read it too.
//
//   krvnetdemo --game RACE [--flags 0] [--cabinet 2] [--key blue] [--begin-at EPOCH_MS]
//              [--send-ms 200] [--run-ms 0] [--no-link]
//
// --flags: KN_ setup flags of LinkBegin (1 solo, 2 join anytime, 4 prefer host, 8 slot key)
// --cabinet: stores this cabinet's ID (CabinetID) before the link object starts
// --key: slot 0 text (the key with flag 8); slot 1 holds the cabinet ID times 100
// --begin-at: calls LinkBegin at this wall-clock time (ms since 1970) instead of at once
// --send-ms: once linked, sends a guaranteed message to all cabinets at this interval
// --run-ms: ends after this long (0 = until SIGINT/SIGTERM)
// --no-link: never calls LinkBegin (watch only)
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/settings.h"
#include "link/krv_net.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

std::string dotted(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
  return buf;
}

int64_t wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

struct Options {
  std::string game = "DEMO";
  uint32_t flags = 0;
  int cabinet = 0;
  std::string key = "key";
  int64_t beginAt = 0;
  int sendMs = 0;
  int runMs = 0;
  bool link = true;
};

// The command line, by CLI11; -1 to go on, else the status main returns.
int parse(int argc, char** argv, Options& o) {
  CLI::App app{"Links this cabinet with the others on the LAN and prints the cabinet table and the\n"
               "link state as they change, until Ctrl-C.",
               "krvnetdemo"};
  app.add_option("--game", o.game, "game ID to link for (default DEMO)")->type_name("ID");
  app.add_option("--flags", o.flags, "link flags (decimal or 0x hex)")->type_name("N");
  app.add_option("--cabinet", o.cabinet, "this cabinet's ID")->type_name("N");
  app.add_option("--key", o.key, "data slot key to send and show (default key)")->type_name("TEXT");
  app.add_option("--begin-at", o.beginAt, "wall-clock time to start linking")->type_name("EPOCH_MS");
  app.add_option("--send-ms", o.sendMs, "send a game message every N ms")->type_name("N");
  app.add_option("--run-ms", o.runMs, "end after N ms")->type_name("N");
  bool noLink = false;
  app.add_flag("--no-link", noLink, "open the link object without linking");
  krv::addVersionFlag(app);
  int status = krv::parseCommandLine(app, argc, argv);
  if (noLink) o.link = false;
  return status;
}

std::string describeTable(KrvNet& net) {
  std::string out;
  int32_t n = 0;
  net._GetEnumCabinets(&n);
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = 0, active = 0, host = 0;
    net._GetEnumCabinetID(i, &id);
    if (!id) continue;
    net.IsActive(id, &active);
    if (!active) continue;
    std::string game;
    net.GetGame(id, &game);
    net.GetLinkHostID(id, &host);
    out += " cab" + std::to_string(id) + "=" + (game.empty() ? "-" : game) + "/host" + std::to_string(host);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = parse(argc, argv, o); status >= 0) return status;
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The ID is stored before the object starts, so the cabinet never announces another one.
  if (o.cabinet) krv::writeDword(krv::kRootKey, "CabinetID", uint32_t(o.cabinet));
  KrvNet net;
  int32_t me = 0;
  net.GetLocalCabinetID(&me);
  std::printf("start t=%lld cabinet=%d code=%d\n", (long long)wallMs(), me, net.startCode());
  net.SetGame(o.game);
  net.SetNumSlots(2);
  net.SetSlotString(0, o.key);
  net.SetSlotLong(1, me * 100);

  bool begun = !o.link;
  const int64_t started = wallMs();
  int64_t lastSend = 0;
  int sent = 0;
  std::string lastView, lastTable;
  while (!gStop && (o.runMs == 0 || wallMs() - started < o.runMs)) {
    if (!begun && wallMs() >= o.beginAt) {
      net.LinkBegin(o.flags);
      begun = true;
      std::printf("begin t=%lld flags=%u\n", (long long)wallMs(), o.flags);
    }
    auto table = net.cabinetTable();
    const auto& local = table[0];
    int32_t host = 0;
    net.GetLinkHostID(me, &host);
    char view[160];
    std::snprintf(view, sizeof view, "state=%s host=%d mask=0x%x conflict=%d",
                  krv::link::kLinkStateNames[int(local.state)], host, local.memberMask, net.cabinetIdConflict() ? 1 : 0);
    if (view != lastView) {
      std::printf("view t=%lld %s\n", (long long)wallMs(), view);
      lastView = view;
    }
    std::string t = describeTable(net);
    if (t != lastTable) {
      std::printf("table t=%lld%s\n", (long long)wallMs(), t.c_str());
      lastTable = t;
    }
    if (local.state == krv::link::LinkState::Linked) {
      if (o.sendMs > 0 && wallMs() - lastSend >= o.sendMs) {
        std::string text = "hello " + std::to_string(me) + " " + std::to_string(++sent);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        net.Send(0, KN_GUARANTEED, &bytes);
        lastSend = wallMs();
        // Offsets to every member, for the clock check.
        std::string offsets;
        for (int id = 1; id <= 16; ++id) {
          int32_t active = 0, offset = 0;
          net.IsActive(id, &active);
          if (!active || id == me) continue;
          net.GetTimeOffset(id, &offset);
          offsets += " off" + std::to_string(id) + "=" + std::to_string(offset);
        }
        std::printf("offsets t=%lld%s\n", (long long)wallMs(), offsets.c_str());
      }
    }
    for (;;) {
      int32_t from = 0;
      std::vector<uint8_t> data;
      net.Receive(&from, &data);
      if (data.empty()) break;
      std::string text(data.begin(), data.end());
      for (char& c : text)
        if (c < 32 || c > 126) c = '.';
      std::printf("data t=%lld from=%d text=%s\n", (long long)wallMs(), from, text.c_str());
    }
    poll(nullptr, 0, 20);
  }
  // Show what the other cabinets published, then leave the link.
  for (int id = 1; id <= 16; ++id) {
    int32_t active = 0, num = 0, v = 0;
    net.IsActive(id, &active);
    if (!active) continue;
    std::string key;
    net.GetNumSlots(id, &num);
    net.GetSlotString(id, 0, &key);
    net.GetSlotLong(id, 1, &v);
    uint32_t ip = 0;
    net.GetIPAddress(id, &ip);
    std::printf("slots cab=%d num=%d key=%s long=%d ip=%s\n", id, num, key.c_str(), v,
                dotted(ip).c_str());
  }
  net.LinkEnd();
  net.SetGame("");
  std::printf("end t=%lld\n", (long long)wallMs());
  return 0;
}
