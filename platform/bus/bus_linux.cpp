#include "platform/bus.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

#include "platform/debug_out.h"

namespace krv::platform {

BusKind busKindFromEnvironment() {
  const char* v = std::getenv("KRV_BUS");
  if (!v || !*v || std::strcmp(v, "system") == 0) return BusKind::System;
  if (std::strcmp(v, "session") == 0) return BusKind::Session;
  debugOut("KRV_BUS=\"%s\" is neither \"system\" nor \"session\"; using the system bus", v);
  return BusKind::System;
}

std::unique_ptr<sdbus::IConnection> connectBus(std::string* error, const std::string& serviceName) {
  const BusKind kind = busKindFromEnvironment();
  try {
    if (kind == BusKind::Session) {
      return serviceName.empty() ? sdbus::createSessionBusConnection()
                                 : sdbus::createSessionBusConnection(serviceName);
    }
    return serviceName.empty() ? sdbus::createSystemBusConnection() : sdbus::createSystemBusConnection(serviceName);
  } catch (const sdbus::Error& e) {
    if (error) {
      *error = std::string(kind == BusKind::Session ? "session" : "system") + " bus: " +
               (serviceName.empty() ? std::string() : "cannot own " + serviceName + ": ") + e.getMessage();
    }
    return nullptr;
  }
}

void notifyServerReady(const std::string& status) {
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

void notifyServerStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace krv::platform
