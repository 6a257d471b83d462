// Helper for the harness test: makes a private bus, writes its address to the file
// given, and dies without cleaning up, as a crashing test would.
#include <signal.h>

#include <fstream>

#include "common/testing/private_bus.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto* bus = new krv::testkit::PrivateBus;  // never destroyed
  std::ofstream(argv[1]) << bus->address() << "\n";
  raise(SIGKILL);
  return 0;
}
