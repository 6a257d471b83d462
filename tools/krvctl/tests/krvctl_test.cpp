// krvctl against the real KrvInput on a private bus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"

namespace krv::input {
namespace {

// An exitCode of -1 means that the shell did not start or gave no exit code in time. The text
// holds standard output and errors together.
struct CtlRun {
  int exitCode = -1;
  std::string out;
};

// Blocks until krvctl ends, and copies the output before returning. The next run in the same world
// may therefore overwrite the file without touching earlier results.
CtlRun krvctl(testkit::TestWorld& world, const std::string& args) {
  std::string outFile = world.path("krvctl.out");
  std::string command = std::string(KRVCTL_PATH) + " " + args + " > " + outFile + " 2>&1";
  std::string error;
  auto child = platform::ChildProcess::start({"/bin/sh", "-c", command}, &error);
  CtlRun r;
  if (!child) return r;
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
  // A price of 3 differs from the single credit below, so status cannot pass by showing one number
  // in the other's place.
  writeDword(kRootKey, "CoinsPerPlay", 3);
  InputClient game;
  game.SimulateCoin();
  w.setBoard([](InputState& s) { s.button[0] = 1; });
  // Button 0 of the board appears as bit 0 of the buttons word. Without this wait, status could
  // run before the server has seen the press, and TRIG would be missing.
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
  // The effect is read back from the stored setting and not from krvctl's own words. The default
  // of 0 makes a value that was never written fail.
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0) & 1u, 1u);
  CtlRun watch = krvctl(w.world(), "input watch 2");
  EXPECT_EQ(watch.exitCode, 0) << watch.out;
  // With no button pressed the word is not zero: bit 16 stands alone, and it is shown as
  // EMO-normal.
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
  // No server runs here, so 2 and not 3 shows that the command word is checked before any
  // connection is needed.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("usage: krvctl"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace krv::input
