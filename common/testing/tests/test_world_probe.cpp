// Helper for the test world's tests: opens a world, uses its store and event table,
// prints where they are, and ends as the mode says, without closing the world.
//   leave   exit with the world still open
//   reopen  close the world, then use the event table again (it comes back), and exit
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "platform/events.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto* world = new krv::testkit::TestWorld;
  krv::writeDword(krv::kRootKey, "Probe", 1);
  auto event = krv::platform::NamedEvent::open("KRV_PROBE", krv::platform::EventReset::Manual);
  if (!event) return 3;
  std::printf("%s\n%s\n", krv::testkit::testProcessDir().c_str(), world->eventsName().c_str());
  std::fflush(stdout);
  if (std::strcmp(argv[1], "reopen") == 0) {
    event.reset();
    delete world;
    event = krv::platform::NamedEvent::open("KRV_PROBE", krv::platform::EventReset::Manual);
    if (!event) return 4;
  }
  std::exit(0);
}
