/*
 * Exercises the private D-Bus daemon that tests run against, and the connection code that finds it
 * through the environment. A TestWorld comes first in each test that uses a bus, and a PrivateBus
 * inside it starts a daemon. The tests then connect, let the daemon start a small probe server,
 * and look at processes and sockets from outside to see that both are gone afterwards. The last
 * test needs no bus and only reads the activation files of the build tree.
 */
#include "common/testing/private_bus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// Reads the state letter from /proc/PID/stat. The process name stands in parentheses and may
// itself hold spaces or parentheses, so the last ')' is the one that ends it: in "42 (a) b) Z 1"
// it is at index 8 and the state at index 10. A zombie counts as gone, because it has ended and
// only waits for its parent to collect it.
bool processGone(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A file that cannot be opened gives an empty string, so the text checks of the callers fail
// instead of an exception ending the test.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PrivateBus, StartsAServerOnDemandWithTheTestsEnvironmentAndStopsIt) {
  testkit::TestWorld world;
  // Declared outside the block so that the process can still be looked up after the bus is
  // destroyed.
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
    // Nobody owns the probe's name yet, so this first call is what makes the daemon start the
    // server.
    proxy->callMethod("Pid").onInterface(kProbeInterface).storeResultsTo(pid);
    serverPid = pid;
    ASSERT_GT(serverPid, 0);
    // Without this check, a server that had died early would also pass the one after the block.
    EXPECT_FALSE(processGone(serverPid));
    std::string settings;
    proxy->callMethod("Env").onInterface(kProbeInterface).withArguments("KRV_SETTINGS").storeResultsTo(settings);
    EXPECT_EQ(settings, world.settingsFile());
  }
  // Looked at once, with no waiting, so the PrivateBus destructor must not return before the
  // server has ended.
  EXPECT_TRUE(processGone(serverPid));
}

// Whether a bus daemon accepts connections at the socket of a unix:path= address.
bool answersAt(const std::string& address) {
  // Keeps what follows the first '=': for "unix:path=/a/socket" that is index 9, and the path is
  // "/a/socket".
  const std::string path = address.substr(address.find('=') + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the structure starts zeroed, so the path
  // stays terminated.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // A socket file left behind with no listener refuses the connection, so this tests for a living
  // daemon and not just for a file.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(PrivateBus, TheBusAddressIsTheTestProcessesOwnBeforeDuringAndAfter) {
  testkit::TestWorld world;
  const std::string address = "unix:path=" + testkit::testBusSocket();
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
  EXPECT_FALSE(answersAt(address)) << "no bus before one is started";
  {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    EXPECT_EQ(bus.address(), address);
    EXPECT_TRUE(answersAt(address));
  }
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
  EXPECT_FALSE(answersAt(address)) << "the daemon ended with its PrivateBus";
  // Fails if the earlier daemon left something at the address that keeps a new one from listening
  // there.
  testkit::PrivateBus again;
  EXPECT_TRUE(again.ok()) << "the next bus takes the same address";
}

TEST(PrivateBus, ATestThatDiesLeavesNoDaemonBehind) {
  testkit::TestWorld world;
  std::string error;
  // The holder has to be a separate process, because it kills itself with its bus still open.
  auto holder = platform::ChildProcess::start({KRV_PRIVATE_BUS_HOLDER, world.path("address")}, &error);
  ASSERT_TRUE(holder) << error;
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137, so an
  // ordinary exit of the holder fails the test.
  ASSERT_EQ(holder->wait(20000), 128 + SIGKILL);
  std::string address;
  std::getline(std::ifstream(world.path("address")), address);
  ASSERT_FALSE(address.empty());
  // The daemon is told to end when its creator dies; wait until it no longer answers.
  bool stillThere = true;
  // Allows about 5 s, in steps of 10 ms, and stops at the first refused connection.
  for (int i = 0; i < 500 && stillThere; ++i) {
    stillThere = answersAt(address);
    if (stillThere) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(stillThere);
  // The holder had a test folder of its own (<folder>/bus/socket), left as a crash leaves it.
  std::filesystem::remove_all(std::filesystem::path(address.substr(address.find('=') + 1)).parent_path().parent_path());
}

TEST(PrivateBus, TwoBusesAreIndependent) {
  testkit::TestWorld world;
  testkit::PrivateBus a;
  std::string aAddress = a.address();
  // The first bus is still alive here, so the second cannot share its address and has to listen
  // somewhere else.
  testkit::PrivateBus b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(aAddress, b.address());
}

TEST(BusConnection, KrvBusChoosesTheBus) {
  testkit::TestWorld world;
  EXPECT_EQ(platform::busKindFromEnvironment(), platform::BusKind::Session) << "the test environment's choice";
  // Other values in a copy of this process, which may change its environment.
  EXPECT_EQ(testkit::runInChildProcess([] {
              // The return code tells which step failed: 1 for "system", 2 for the variable being
              // unset, which must also mean the system bus, and 3 for "session".
              setenv("KRV_BUS", "system", 1);
              if (platform::busKindFromEnvironment() != platform::BusKind::System) return 1;
              unsetenv("KRV_BUS");
              if (platform::busKindFromEnvironment() != platform::BusKind::System) return 2;
              setenv("KRV_BUS", "session", 1);
              return platform::busKindFromEnvironment() == platform::BusKind::Session ? 0 : 3;
            }),
            0);
}

TEST(BusConnection, AnUnreachableBusGivesAReason) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  std::string error;
  EXPECT_FALSE(platform::connectBus(&error));
  EXPECT_NE(error.find("session bus"), std::string::npos) << error;
}

TEST(BusConnection, ANameAlreadyOwnedIsRefused) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  std::string error;
  // This connection must stay open through the second request, since closing it would release the
  // name.
  auto first = platform::connectBus(&error, "com.korvane.testing.Owner");
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(platform::connectBus(&error, "com.korvane.testing.Owner"));
  EXPECT_NE(error.find("com.korvane.testing.Owner"), std::string::npos) << error;
}

// Activation has to run the servers just built, so each file must name its server and point Exec
// at the build tree's program folder; for Input the program is KrvInput.
TEST(BusPlumbing, BuildTreeActivationFilesStartTheBuiltServers) {
  for (const char* server : {"Input", "Motion"}) {
    std::string text = readFile(std::string(KRV_BUILD_DBUS_SERVICES_DIR) + "/com.korvane." + server + ".service");
    EXPECT_NE(text.find(std::string("Name=com.korvane.") + server), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=" + testkit::buildBinDir() + "/Krv" + server), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace krv
