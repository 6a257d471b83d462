// A second process for the event tests. Exit codes: 0 signalled / done, 1 timeout,
// 2 the event could not be opened, 3 bad arguments, 10 + n for waitany's event n.
//   event_helper wait NAME auto|manual TIMEOUT_MS
//   event_helper waitany TIMEOUT_MS NAME...        (auto-reset events)
//   event_helper set NAME auto|manual
//   event_helper lockdie                            (dies holding the table's lock)
//   event_helper hold NAME READYFILE                 opens the event, creates READYFILE and
//                                                    sleeps (until killed, at most 30 s)
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/events_linux.h"

using krv::platform::EventReset;
using krv::platform::NamedEvent;

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  std::string cmd = argv[1];
  auto resetOf = [](const char* s) { return std::strcmp(s, "manual") == 0 ? EventReset::Manual : EventReset::Auto; };
  if (cmd == "wait" && argc == 5) {
    auto e = NamedEvent::open(argv[2], resetOf(argv[3]));
    if (!e) return 2;
    return e->wait(uint32_t(std::strtoul(argv[4], nullptr, 10))) ? 0 : 1;
  }
  if (cmd == "waitany" && argc >= 4) {
    std::vector<std::unique_ptr<NamedEvent>> owned;
    std::vector<NamedEvent*> events;
    for (int i = 3; i < argc; ++i) {
      owned.push_back(NamedEvent::open(argv[i], EventReset::Auto));
      if (!owned.back()) return 2;
      events.push_back(owned.back().get());
    }
    int n = krv::platform::waitForAny(events, uint32_t(std::strtoul(argv[2], nullptr, 10)));
    return n < 0 ? 1 : 10 + n;
  }
  if (cmd == "set" && argc == 4) {
    auto e = NamedEvent::open(argv[2], resetOf(argv[3]));
    if (!e) return 2;
    e->set();
    return 0;
  }
  if (cmd == "lockdie") krv::platform::events_linux::lockTableAndDie();
  if (cmd == "hold" && argc == 4) {
    auto e = NamedEvent::open(argv[2], EventReset::Auto);
    if (!e) return 2;
    std::ofstream(argv[3]) << "ready\n";
    std::this_thread::sleep_for(std::chrono::seconds(30));
    _exit(0);  // the table may have been damaged meanwhile: leave it untouched
  }
  return 3;
}
