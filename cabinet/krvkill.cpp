// KrvKill: asks the input and motion servers to quit by setting the manual-reset event
// KRV_SHUTDOWN; they are started again on demand with the current settings and drivers.
// It ends only once the servers it asked have ended, so the next call (the console run
// that follows this tool at once) reaches fresh ones. A server started on demand while
// the request still stands clears it once it owns its name (common/server_stop.h).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/settings.h"
#include "common/store_access.h"
#include "common/system_names.h"
#include "platform/events.h"
#include "platform/process.h"

namespace {

// How long the servers may take to end: the motion server settles the platform first.
constexpr auto kEndLimit = std::chrono::seconds(20);

// A process that has ended but is not yet reaped counts as ended.
bool running(int pid) {
  if (!krv::platform::processAlive(pid)) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Asks the input and motion servers to end (the event KRV_SHUTDOWN) and returns once they\n"
               "have ended; the bus starts them again on demand with the current settings and drivers.",
               "KrvKill"};
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;
  // The servers' process ids are in the store: a user who cannot read it is told why.
  if (std::string problem = krv::storeAccessProblem(krv::settingsPath(), false); !problem.empty()) {
    std::fprintf(stderr, "KrvKill: %s\n", problem.c_str());
    return 1;
  }
  auto shutdown = krv::platform::NamedEvent::open(krv::KRV_SHUTDOWN, krv::platform::EventReset::Manual);
  if (!shutdown) {
    std::fprintf(stderr, "KrvKill: cannot open the event %s\n", krv::KRV_SHUTDOWN);
    return 1;
  }
  struct Server {
    const char* name;
    int pid;
  };
  std::vector<Server> servers;
  for (const char* value : {"InputProcID", "MotionProcID"}) {
    const int pid = int(krv::readDword(krv::kRootKey, value, 0));
    if (pid > 0 && running(pid)) servers.push_back({value, pid});
  }
  shutdown->set();
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  for (const Server& s : servers)
    while (running(s.pid)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "KrvKill: the server of %s (process %d) has not ended after %lld s\n", s.name, s.pid,
                     static_cast<long long>(kEndLimit.count()));
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  return 0;
}
