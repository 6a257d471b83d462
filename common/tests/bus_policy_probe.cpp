// Helper for the policy test: "own NAME" requests a bus name, "call NAME" pings it.
// Exit 0 when the bus allowed it, 3 when it refused, 2 on bad arguments.
#include <cstdio>
#include <cstring>

#include "platform/bus.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string error;
  if (std::strcmp(argv[1], "own") == 0) {
    auto c = krv::platform::connectBus(&error, argv[2]);
    if (!c) std::fprintf(stderr, "bus_policy_probe: %s\n", error.c_str());
    return c ? 0 : 3;
  }
  if (std::strcmp(argv[1], "call") == 0) {
    auto c = krv::platform::connectBus(&error);
    if (!c) return 4;
    try {
      auto proxy = sdbus::createProxy(*c, argv[2], "/");
      proxy->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
      return 0;
    } catch (const sdbus::Error& e) {
      std::fprintf(stderr, "bus_policy_probe: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
      return 3;
    }
  }
  return 2;
}
