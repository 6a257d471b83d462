#include "common/testing/private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_world.h"
#include "platform/bus.h"
#include "platform/process.h"

namespace krv {
namespace {

constexpr const char* kProbeName = "com.korvane.testing.Probe";
constexpr const char* kProbePath = "/com/korvane/testing/Probe";
constexpr const char* kProbeInterface = "com.korvane.testing.Probe1";

bool processGone(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PrivateBus, StartsAServerOnDemandWithTheTestsEnvironmentAndStopsIt) {
  testkit::TestWorld world;
  int serverPid = 0;
  {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), bus.address());
    EXPECT_EQ(std::string(std::getenv("KRV_BUS")), "session");

    std::string error;
    auto connection = platform::connectBus(&error);
    ASSERT_TRUE(connection) << error;
    auto proxy = sdbus::createProxy(*connection, kProbeName, kProbePath);
    int32_t pid = 0;
    proxy->callMethod("Pid").onInterface(kProbeInterface).storeResultsTo(pid);
    serverPid = pid;
    ASSERT_GT(serverPid, 0);
    EXPECT_FALSE(processGone(serverPid));
    std::string settings;
    proxy->callMethod("Env").onInterface(kProbeInterface).withArguments("KRV_SETTINGS").storeResultsTo(settings);
    EXPECT_EQ(settings, world.settingsFile());
  }
  EXPECT_TRUE(processGone(serverPid));
}

TEST(PrivateBus, RestoresTheBusAddressAfterwards) {
  testkit::TestWorld world;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/earlier", 1);
  { testkit::PrivateBus bus; ASSERT_TRUE(bus.ok()); }
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "unix:path=/nonexistent/earlier");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  { testkit::PrivateBus bus; ASSERT_TRUE(bus.ok()); }
  EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}

TEST(PrivateBus, ATestThatDiesLeavesNoDaemonBehind) {
  testkit::TestWorld world;
  std::string error;
  auto holder = platform::ChildProcess::start({KRV_PRIVATE_BUS_HOLDER, world.path("address")}, &error);
  ASSERT_TRUE(holder) << error;
  ASSERT_EQ(holder->wait(20000), 128 + SIGKILL);
  std::string address;
  std::getline(std::ifstream(world.path("address")), address);
  ASSERT_FALSE(address.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // The daemon is told to end when its creator dies; wait until it no longer answers.
  bool stillThere = true;
  for (int i = 0; i < 500 && stillThere; ++i) {
    stillThere = platform::connectBus(&error) != nullptr;
    if (stillThere) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(stillThere);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::remove_all(std::filesystem::path(address.substr(address.find('=') + 1)).parent_path());
}

TEST(PrivateBus, TwoBusesAreIndependent) {
  testkit::TestWorld world;
  testkit::PrivateBus a;
  std::string aAddress = a.address();
  testkit::PrivateBus b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(aAddress, b.address());
}

TEST(BusConnection, KrvBusChoosesTheBus) {
  testkit::TestWorld world;
  setenv("KRV_BUS", "system", 1);
  EXPECT_EQ(platform::busKindFromEnvironment(), platform::BusKind::System);
  unsetenv("KRV_BUS");
  EXPECT_EQ(platform::busKindFromEnvironment(), platform::BusKind::System);
  setenv("KRV_BUS", "session", 1);
  EXPECT_EQ(platform::busKindFromEnvironment(), platform::BusKind::Session);
}

TEST(BusConnection, AnUnreachableBusGivesAReason) {
  testkit::TestWorld world;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + world.path("none")).c_str(), 1);
  std::string error;
  EXPECT_FALSE(platform::connectBus(&error));
  EXPECT_NE(error.find("session bus"), std::string::npos) << error;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(BusConnection, ANameAlreadyOwnedIsRefused) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  std::string error;
  auto first = platform::connectBus(&error, "com.korvane.testing.Owner");
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(platform::connectBus(&error, "com.korvane.testing.Owner"));
  EXPECT_NE(error.find("com.korvane.testing.Owner"), std::string::npos) << error;
}

TEST(BusPlumbing, BuildTreeActivationFilesStartTheBuiltServers) {
  for (const char* server : {"Input", "Motion"}) {
    std::string text = readFile(std::string(KRV_BUILD_DBUS_SERVICES_DIR) + "/com.korvane." + server + ".service");
    EXPECT_NE(text.find(std::string("Name=com.korvane.") + server), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=" + testkit::buildBinDir() + "/Krv" + server), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace krv
