// The message bus the servers and their clients meet on (D-Bus through sdbus-c++).
// KRV_BUS chooses the bus: "system" (a cabinet, the default) or "session"
// (development, demo, tests; the address comes from DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <string>

namespace krv::platform {

enum class BusKind { System, Session };

BusKind busKindFromEnvironment();

// A connection to the chosen bus; nullptr with a readable reason in `error` when the bus
// cannot be reached. With a service name, also requests that name (a server).
std::unique_ptr<sdbus::IConnection> connectBus(std::string* error, const std::string& serviceName = {});

// Tells the service manager that a server is ready (its name owned, its object served):
// sd_notify's READY=1 with a status text. Does nothing when not run as a systemd unit.
void notifyServerReady(const std::string& status);
// Tells the service manager that a server is stopping (sd_notify's STOPPING=1).
void notifyServerStopping();

}  // namespace krv::platform
