// krvctl against the real KrvInput on a private bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/bus.h"
#include "platform/process.h"

namespace krv::input {
namespace {

// Runs krvctl command lines through a shell and checks the exit code and the printed text, with
// standard output and standard error merged. Tests that need the input server build a BusWorld,
// prepare its state through the settings store, the simulated board or an InputClient, and then
// let krvctl look at or change the same server. Others use a bare TestWorld, where nothing answers
// on the bus. The last test starts its own bus daemon with the cabinet's policy to see how a
// refused user is told.
struct CtlRun {
  // Stays -1 when the child could not be started, which no test here accepts as a result.
  int exitCode = -1;
  std::string out;
};

// The shell splits args into words, so "input watch 2" reaches krvctl as three arguments; keep
// args to plain words without shell characters. Each run in the same world overwrites the same
// krvctl.out.
CtlRun krvctl(testkit::TestWorld& world, const std::string& args) {
  std::string outFile = world.path("krvctl.out");
  std::string command = std::string(KRVCTL_PATH) + " " + args + " > " + outFile + " 2>&1";
  std::string error;
  auto child = platform::ChildProcess::start({"/bin/sh", "-c", command}, &error);
  CtlRun r;
  if (!child) return r;
  // The wait has to come before the file is read, or the output could be incomplete. A wait that
  // yields no exit code becomes -1.
  r.exitCode = child->wait(20000).value_or(-1);
  std::ifstream in(outFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r.out = ss.str();
  return r;
}

TEST(Krvctl, StatusShowsTheGameCreditsPriceModesAndButtons) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  // With a price of 3 and one coin, status must show credits 1: the figure counts the coin, not
  // whole plays, which would be 0.
  writeDword(kRootKey, "CoinsPerPlay", 3);
  InputClient game;
  game.SimulateCoin();
  w.setBoard([](InputState& s) { s.button[0] = 1; });
  // The board's state reaches the server with a delay, so wait until button[0] shows up as bit 0
  // before krvctl takes its single look.
  ASSERT_TRUE(testing::eventually([&] { return (game.GetJoyInfo().buttons & 1u) != 0; }));

  CtlRun r = krvctl(w.world(), "input status");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("in_test.so (loaded)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("credits:     1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("price:       3 coins per play"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("coin mode:   NORMAL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("volume mode: GAME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TRIG EMO-normal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last error:  0"), std::string::npos) << r.out;
}

TEST(Krvctl, CoinAndTestActOnTheServer) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  CtlRun coin = krvctl(w.world(), "input coin");
  EXPECT_EQ(coin.exitCode, 0) << coin.out;
  EXPECT_NE(coin.out.find("credits: 1"), std::string::npos) << coin.out;
  CtlRun test = krvctl(w.world(), "input test");
  EXPECT_EQ(test.exitCode, 0) << test.out;
  // The request leaves its mark in the settings store, so bit 0 of RunOpCons is checked there and
  // the other bits are ignored.
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0) & 1u, 1u);
  CtlRun watch = krvctl(w.world(), "input watch 2");
  EXPECT_EQ(watch.exitCode, 0) << watch.out;
  // 0x00010000 has just bit 16 set, which is printed as EMO-normal; the trigger's bit 0 is clear
  // because this test presses nothing.
  EXPECT_NE(watch.out.find("buttons=0x00010000 EMO-normal"), std::string::npos) << watch.out;
}

TEST(Krvctl, UnreachableServerGivesAClearMessage) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  CtlRun r = krvctl(world, "input status");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.out.find("the input server cannot be reached"), std::string::npos) << r.out;
}

TEST(Krvctl, UnknownCommandShowsUsage) {
  testkit::TestWorld world;
  CtlRun r = krvctl(world, "input dance");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("usage: krvctl"), std::string::npos) << r.out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Krvctl, AnUnknownCommandIsNamedAndItsUsageShownOnce) {
  testkit::TestWorld world;
  struct Case {
    const char* args;
    const char* named;
    const char* usage;
  };
  // The command is named along with the level at which it was not recognised. An unknown first
  // word has no group of its own, so the usage expected there starts with the input commands.
  for (const Case& c : {Case{"input dance", "unknown command 'dance' for 'krvctl input'", "usage: krvctl input"},
                        Case{"motion dance", "unknown command 'dance' for 'krvctl motion'", "usage: krvctl motion"},
                        Case{"dance", "unknown command 'dance' for 'krvctl'", "usage: krvctl input"}}) {
    CtlRun r = krvctl(world, c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_EQ(occurrences(r.out, c.usage), 1u) << r.out;
  }
}

// The code a game waits for after a refused DeductPlay is still there after a look.
TEST(Krvctl, StatusLeavesTheLastErrorForTheGame) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient game;
  game.DeductPlay();  // not attached: refused, code 101
  CtlRun r = krvctl(w.world(), "input status");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("last error:  101"), std::string::npos) << r.out;
  // The game asks last, through its own client, which shows that the code krvctl printed as 101
  // was not used up by printing it.
  EXPECT_EQ(game.GetLastError(), kErrorDeductPlay);
}

TEST(Krvctl, ACoinWhileTheConsoleHasTheCabinetIsSaidToBeCountedButNotCredited) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient console;
  // Must precede the coin, since it is this call that makes the server treat the cabinet as the
  // console's.
  console.ServiceSetJoyCalibrationMode(0);  // what the console does when it opens
  CtlRun r = krvctl(w.world(), "input coin");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("coin counted but not credited: the operator console has the cabinet; credits: 0"),
            std::string::npos)
      << r.out;
  // Confirms the printed figure with the server itself: the coin added no credit, although krvctl
  // exited with 0.
  EXPECT_EQ(console.GetNumCoins(), 0);
}

// On a bus with the cabinet's policy, a user outside the group is told to join it.
TEST(Krvctl, AUserOutsideTheGroupIsToldToJoinIt) {
  // Switching to another user ID takes root, so the test is skipped, not failed, where that is
  // impossible.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
  testkit::TestWorld world;
  const std::string socket = testkit::testBusSocket();
  // The other user needs search permission on the directories leading to the socket; without it
  // the connection would fail before the bus policy could refuse anything.
  chmod(testkit::testProcessDir().c_str(), 0755);
  chmod(std::filesystem::path(socket).parent_path().c_str(), 0755);
  chmod(world.dir().c_str(), 0777);  // the other user writes krvctl's output there
  // The default policy denies owning names and sending method calls, except to the bus itself. The
  // cabinet's policy is included last because the bus daemon lets later matching rules override
  // earlier ones. The temporary stream closes at the end of this statement, so the file is
  // complete before the daemon reads it.
  std::ofstream(world.path("system.conf"))
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path=" + socket + "</listen><auth>EXTERNAL</auth>\n"
         "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/><deny send_type=\"method_call\"/>\n"
         "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
         "<allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
         "<allow send_type=\"signal\"/><allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>\n"
         "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>\n"
         "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/></policy>\n"
         "<include>" KRV_POLICY_FILE "</include></busconfig>\n";
  std::string error;
  // With --nofork the daemon stays this child process, so the pid used at the end is the one to
  // stop.
  auto daemon = platform::ChildProcess::start(
      {"dbus-daemon", "--config-file=" + world.path("system.conf"), "--nofork", "--nopidfile"}, &error);
  ASSERT_TRUE(daemon) << error;
  std::unique_ptr<sdbus::IConnection> server;
  // The daemon needs a moment to open its socket, so connecting is retried up to 1000 times with
  // 10 ms between tries, about ten seconds of pauses.
  for (int i = 0; i < 1000 && !server; ++i) {
    server = platform::connectBus(&error, kInputBusName);
    if (!server) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(server) << error;
  // The loop has to run so that root's call gets an answer. No object is registered here, so that
  // answer is an error, and the check below looks just for the absence of a permission message.
  server->enterEventLoopAsync();
  CtlRun r = krvctl(world, "input status");  // root may call: the call reaches the (empty) name owner
  EXPECT_EQ(r.out.find("permission denied"), std::string::npos) << r.out;
  std::string outFile = world.path("nobody.out");
  // The krvctl helper would run as root, so the command is built by hand. Clearing the groups
  // matters: supplementary groups kept from root could let the call through. The shell itself runs
  // as the other user and creates the output file.
  auto child = platform::ChildProcess::start(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
       std::string(KRVCTL_PATH) + " input status > " + outFile + " 2>&1"},
      &error);
  ASSERT_TRUE(child) << error;
  int status = child->wait(20000).value_or(-1);
  std::ifstream in(outFile);
  std::stringstream text;
  text << in.rdbuf();
  // A refusal by the policy gives 1, distinct from the 3 of a server that cannot be reached.
  EXPECT_EQ(status, 1) << text.str();
  EXPECT_NE(text.str().find("krvctl: permission denied: join the group korvane"), std::string::npos) << text.str();
  // The event loop stops and the connection closes before the daemon is asked to end, so the
  // connection is not cut off while in use.
  server->leaveEventLoop();
  server.reset();
  platform::requestClose(daemon->pid());
  daemon->wait(5000);
  unlink(socket.c_str());
}

}  // namespace
}  // namespace krv::input
