// A private D-Bus daemon for one test. Its configuration points at the build tree's
// activation files, so a test that calls a server starts it on demand exactly as a
// cabinet does. Create it after the TestWorld: activated servers inherit the daemon's
// environment (settings file, event namespace). Sets KRV_BUS=session and
// DBUS_SESSION_BUS_ADDRESS for this process and its children; the destructor stops the
// daemon and every server it started, and restores the environment.
#pragma once

#include <string>

namespace krv::testkit {

class PrivateBus {
 public:
  // Who may connect: this process's user (and root), or every local user, for tests of
  // what a process of another account can do on the bus.
  enum class Users { Own, Any };

  explicit PrivateBus(Users users = Users::Own);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  bool ok() const { return pid_ > 0; }

 private:
  std::string address_;
  std::string dir_;
  int pid_ = -1;
  std::string savedAddress_;
  bool hadAddress_ = false;
};

}  // namespace krv::testkit
