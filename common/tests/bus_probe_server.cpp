// A stand-in server for the private bus tests: owns com.korvane.testing.Probe when the
// bus activates it and answers with its process id and its environment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/bus.h"

int main() {
  std::string error;
  auto connection = krv::platform::connectBus(&error, "com.korvane.testing.Probe");
  if (!connection) {
    std::fprintf(stderr, "bus_probe_server: %s\n", error.c_str());
    return 1;
  }
  auto object = sdbus::createObject(*connection, "/com/korvane/testing/Probe");
  const char* iface = "com.korvane.testing.Probe1";
  object->registerMethod("Pid").onInterface(iface).implementedAs([] { return int32_t(getpid()); });
  object->registerMethod("Env").onInterface(iface).implementedAs([](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  });
  object->finishRegistration();
  connection->enterEventLoop();
  return 0;
}
