/*
 * Sorts failed bus calls by the error's name alone; the message text plays no part. busFailureCode
 * turns the name into the code a client's rule can start from, while busConnectionLost separately
 * tells whether a new connection is needed. Both only compare names and keep no state.
 */
#include "platform/bus_call.h"

namespace krv::platform {
namespace {

constexpr const char* kUnreachableErrors[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.TimedOut",
    "org.freedesktop.DBus.Error.Disconnected",   "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.NoServer",
};

// sd-bus's own errors on a connection that is closed or whose peer went away.
constexpr const char* kConnectionLostErrors[] = {
    "org.freedesktop.DBus.Error.Disconnected", "System.Error.ENOTCONN", "System.Error.ECONNRESET",
    "System.Error.EPIPE",                      "System.Error.ESHUTDOWN",
};

}  // namespace

bool busConnectionLost(const std::string& errorName) {
  for (const char* n : kConnectionLostErrors)
    if (errorName == n) return true;
  return false;
}

// Disconnected is in both lists, so it gives kCallUnreachable here and true from
// busConnectionLost; System.Error.EPIPE is only in the other list and gives 0 here.
int32_t busFailureCode(const sdbus::Error& error) {
  const std::string& name = error.getName();
  if (name == kCallTimedOutError) return kCallTimeout;
  if (name == kServerGoneError) return kCallUnreachable;
  if (name == kCallInterruptedError) return kCallTimeout;
  // The bus could not start the server (Spawn.ChildExited, Spawn.ExecFailed, ...).
  if (name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) return kCallUnreachable;
  for (const char* n : kUnreachableErrors)
    if (name == n) return kCallUnreachable;
  return 0;
}

}  // namespace krv::platform
