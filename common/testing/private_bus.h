// A private D-Bus daemon for one test. Its configuration points at the build tree's
// activation files, so a test that calls a server starts it on demand exactly as a
// cabinet does. Activated servers inherit the daemon's environment (settings file, event
// namespace), which the test environment set up before main (test_world.h). The daemon
// listens at the address DBUS_SESSION_BUS_ADDRESS names, so the environment never
// changes; with no PrivateBus alive nothing answers there, which is how a test sees "no
// bus". A second PrivateBus alive at the same time listens at an address of its own.
// The destructor stops the daemon and every server it started.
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
  std::string dir_;  // the folder of a second bus
  std::string socketPath_, configPath_;
  bool processBus_ = false;
  int pid_ = -1;
};

}  // namespace krv::testkit
