// The system bus policy installed for the servers, checked on a daemon of our own that
// uses the system bus's default rules plus the policy file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_world.h"
#include "platform/bus.h"
#include "platform/process.h"

namespace krv {
namespace {

using namespace std::chrono_literals;

// The rules Debian's system bus applies to everyone, then the policy under test.
std::string systemLikeConfig(const std::string& socket) {
  // dbus-daemon lets a later matching rule override an earlier one, so the include stands last:
  // what the policy file says is applied over the blanket denials of owning names and of method
  // calls. The send rule for org.freedesktop.DBus keeps the daemon itself callable, which a name
  // request needs.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <deny own=\"*\"/>\n"
         "    <deny send_type=\"method_call\"/>\n"
         "    <allow send_type=\"signal\"/>\n"
         "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
         "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
         "    <allow receive_type=\"method_call\"/>\n"
         "    <allow receive_type=\"method_return\"/>\n"
         "    <allow receive_type=\"error\"/>\n"
         "    <allow receive_type=\"signal\"/>\n"
         "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
         "  </policy>\n"
         "  <include>" KRV_POLICY_FILE "</include>\n"
         "</busconfig>\n";
}

// The prefix goes in front of the probe's path, so a setpriv command there runs the probe as
// another user, and an empty one runs it as the test's own. Negative results stay apart from the
// probe's exit codes: -1 when it did not start, -2 when the wait gave no status.
int runProbe(const std::vector<std::string>& prefix, const std::string& mode, const std::string& name) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {KRV_POLICY_PROBE, mode, name});
  std::string error;
  auto child = platform::ChildProcess::start(argv, &error);
  if (!child) return -1;
  return child->wait(20000).value_or(-2);
}

TEST(BusPolicy, OnlyRootOwnsAndCallsTheServersOnTheSystemBus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
  testkit::TestWorld world;
  // The daemon listens where the bus address points; the other user must reach it.
  const std::string socket = testkit::testBusSocket();
  chmod(testkit::testProcessDir().c_str(), 0755);
  chmod(std::filesystem::path(socket).parent_path().c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the whole configuration is on
  // disk before the daemon starts and reads it.
  std::ofstream(world.path("system.conf")) << systemLikeConfig(socket);
  std::string error;
  auto daemon = platform::ChildProcess::start(
      {"dbus-daemon", "--config-file=" + world.path("system.conf"), "--nofork", "--nopidfile"}, &error);
  ASSERT_TRUE(daemon) << error;

  std::unique_ptr<sdbus::IConnection> server;
  // The daemon needs a moment to open its socket, so the connection is tried up to 1000 times, 10
  // ms apart.
  for (int i = 0; i < 1000 && !server; ++i) {
    server = platform::connectBus(&error, "com.korvane.Input");
    if (!server) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(server) << "root may own the name: " << error;
  // The loop must run on its own thread, because this one blocks in runProbe while the server's
  // connection has to answer the probe's Ping.
  server->enterEventLoopAsync();

  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  EXPECT_EQ(runProbe({}, "call", "com.korvane.Input"), 0) << "root may call";
  // Motion is used here because the server connection holds Input, and a name already owned would
  // be refused whatever the policy says.
  EXPECT_EQ(runProbe({}, "own", "com.korvane.Motion"), 0) << "root may own";
  // The probe exits with 4 when it cannot connect, so a 3 here shows that the other user reached
  // the bus and only the call failed.
  EXPECT_EQ(runProbe(asNobody, "call", "com.korvane.Input"), 3) << "another user may not call";
  EXPECT_EQ(runProbe(asNobody, "own", "com.korvane.Motion"), 3) << "another user may not own";

  server->leaveEventLoop();
  server.reset();
  platform::requestClose(daemon->pid());
  daemon->wait(5000);
  unlink(socket.c_str());
}

}  // namespace
}  // namespace krv
