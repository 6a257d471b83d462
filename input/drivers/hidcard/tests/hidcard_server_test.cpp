// in_hidcard in the input server: the test build of the plug-in (the same driver on a
// scripted board) bound through InputLib and polled on the server's ticks; the installed
// build loaded where no board is present.
#include <gtest/gtest.h>

#include <vector>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/scripted_hid_plugin.h"
#include "input/drivers/common/testing/server_rig.h"
#include "input/input_interface.h"
#include "platform/plugin.h"

namespace krv::input {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HidcardServer, TheServerBindsTheBoardAndTurnsItsCoinsSwitchesAndStickIntoActions) {
  testkit::TestWorld world;
  testing::ServerRig server;
  std::string path = testkit::buildLibDir() + "/in_hidcard_scripted.so";
  std::string error;
  // The test loads the same path the server binds later, so both work on one loaded library and
  // the board scripted here is the one the driver finds.
  auto plugin = platform::Plugin::load(path, &error);
  ASSERT_TRUE(plugin) << error;
  auto reset = plugin->function<ScriptedHidResetFn>("ScriptedHidReset");
  auto add = plugin->function<ScriptedHidAddInterfaceFn>("ScriptedHidAddInterface");
  auto push = plugin->function<ScriptedHidReportFn>("ScriptedHidPushInput");
  auto setFeature = plugin->function<ScriptedHidReportFn>("ScriptedHidSetFeature");
  auto waitUntilRead = plugin->function<ScriptedHidWaitUntilReadFn>("ScriptedHidWaitUntilRead");
  auto lastWrite = plugin->function<ScriptedHidLastWriteFn>("ScriptedHidLastWrite");
  ASSERT_TRUE(reset && add && push && setFeature && waitUntilRead && lastWrite);

  reset();
  // The last three numbers are the input, output and feature report lengths, each with the report
  // id byte counted. The whole board has to be in place before server.start(), which opens the
  // driver.
  int joy = add(0x078B, 0x0020, 0x01, 0x04, 8, 0, 0);
  int coin0 = add(0x078B, 0x0020, 0x91, 0x02, 4, 0, 0);
  int coin1 = add(0x078B, 0x0020, 0x91, 0x02, 4, 0, 0);
  int expansion = add(0x078B, 0x0020, 0xFF, 0x01, 0, 3, 0);
  int eeprom = add(0x078B, 0x0020, 0x14, 0x2C, 0, 0, 505);
  // The EEPROM answer carries the revision bit 0x04 in byte 1, so the driver has no reason to set
  // the hardware revision; this board has no collection for that.
  Bytes rev(505, 0);
  rev[0] = 0x52;
  rev[1] = 0x04;
  setFeature(eeprom, rev.data(), rev.size());
  // Waits until the reader has handled the report, so the tick that follows is sure to poll its
  // effect.
  auto send = [&](int id, const Bytes& r) {
    push(id, r.data(), r.size());
    ASSERT_EQ(waitUntilRead(id, 5000), 1);
  };

  server.start(path);
  ASSERT_TRUE(server.driverBound());
  EXPECT_EQ(server.input->GetLastError(), 0);

  // 0x21 sets bit 0, the trigger, and bit 5, the emergency stop contact. Hat value 3 is the third
  // of eight directions 45 degrees apart, (3 - 1) * 4500 = 9000.
  send(joy, {1, 0, 0, 0, 0, 3, 0x21, 0x00});  // trigger, emo closed, hat right
  server.tick();
  JoyInfo info = server.input->GetJoyInfo();
  EXPECT_EQ(info.buttons & 1u, 1u);
  EXPECT_EQ(info.buttons & (1u << KRVOP_EMO), 1u << KRVOP_EMO);
  EXPECT_EQ(info.pov, 9000u);

  send(coin0, {2, 10, 0, 0});  // first report: the reference only, no coin
  send(coin0, {2, 12, 0, 0});
  server.tick();
  EXPECT_EQ(server.input->GetNumCoins(), 2);
  EXPECT_EQ(server.effects.count(KRV_COIN_MSG), 1) << "one drop of two pulses";

  // The same switch byte means TEST on the first coin drop collection and SERV on the second, so
  // the order of the two add() calls matters.
  send(coin1, {2, 0, 0, 1});  // SERV: a service credit
  server.tick();
  EXPECT_EQ(server.input->GetNumCoins(), 3);

  server.input->SetOutput(0x0005);
  Bytes written(8, 0);
  // The copy returns the report's real size, which cuts the buffer from 8 bytes to 3. The outputs
  // go out inverted: 0x05 becomes 0xFA.
  written.resize(lastWrite(expansion, written.data(), written.size()));
  EXPECT_EQ(written, (Bytes{8, 0xFA, 0}));
  // Locals die in reverse order, so plugin would go before server; this ends the server's object
  // while the test still holds the library.
  server.input.reset();
}

TEST(HidcardServer, TheInstalledPluginLoadsAndWithoutABoardLeavesTheServerWithoutADriver) {
  testkit::TestWorld world;
  testing::ServerRig server;
  server.start(testkit::buildLibDir() + "/in_hidcard.so");
  EXPECT_FALSE(server.driverBound());
  EXPECT_EQ(server.input->GetLastError(), kErrorNoDriver);
  std::string error;
  // Loading the file directly shows that the library itself is sound, so the missing driver above
  // comes from the missing board.
  auto plugin = platform::Plugin::load(testkit::buildLibDir() + "/in_hidcard.so", &error);
  ASSERT_TRUE(plugin) << error;
  for (const char* entry : {"InitInput", "PollInput", "SetOutput", "CloseInput"})
    EXPECT_NE(plugin->symbol(entry), nullptr) << entry;
}

}  // namespace
}  // namespace krv::input
