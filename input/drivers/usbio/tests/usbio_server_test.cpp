// in_usbio and in_usbio_pre in the input server: the test build of each plug-in (the
// same driver on a scripted card) bound through InputLib and polled on the server's
// ticks; the installed build loaded where no card is present.
#include <gtest/gtest.h>

#include <vector>

#include "common/error_record.h"
#include "common/system_names.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/scripted_hid_plugin.h"
#include "input/drivers/common/testing/server_rig.h"
#include "input/input_interface.h"
#include "platform/plugin.h"

namespace krv::input {
namespace {

using Bytes = std::vector<uint8_t>;

// The scripted card inside a loaded test build of the plug-in.
struct ScriptedCard {
  // The functions below live in this library, so it has to stay loaded for as long as they are
  // called.
  std::unique_ptr<platform::Plugin> plugin;
  ScriptedHidResetFn reset = nullptr;
  ScriptedHidAddInterfaceFn add = nullptr;
  ScriptedHidReportFn push = nullptr, replyOnWrite = nullptr;
  ScriptedHidLastWriteFn lastWrite = nullptr;
  ScriptedHidWaitUntilReadFn waitUntilRead = nullptr;
  ScriptedHidUseClockFn useClock = nullptr;
  int joy = -1, special = -1, pin = -1;

  // A failed load or an absent export leaves null pointers behind, because a constructor cannot
  // stop the test. The test must therefore check complete() before it uses the card.
  explicit ScriptedCard(const std::string& path) {
    std::string error;
    plugin = platform::Plugin::load(path, &error);
    EXPECT_TRUE(plugin) << error;
    if (!plugin) return;
    reset = plugin->function<ScriptedHidResetFn>("ScriptedHidReset");
    add = plugin->function<ScriptedHidAddInterfaceFn>("ScriptedHidAddInterface");
    push = plugin->function<ScriptedHidReportFn>("ScriptedHidPushInput");
    replyOnWrite = plugin->function<ScriptedHidReportFn>("ScriptedHidReplyOnWrite");
    lastWrite = plugin->function<ScriptedHidLastWriteFn>("ScriptedHidLastWrite");
    waitUntilRead = plugin->function<ScriptedHidWaitUntilReadFn>("ScriptedHidWaitUntilRead");
    useClock = plugin->function<ScriptedHidUseClockFn>("ScriptedHidUseClock");
  }
  bool complete() const { return reset && add && push && replyOnWrite && lastWrite && waitUntilRead && useClock; }

  // Starts from an empty card, then adds the three interfaces with the special-mode one before the
  // pin one. As the vendor and product ids of these two are equal, the driver has to choose by
  // report length, 8 or 5 bytes.
  void plugIn(uint8_t port3) {
    reset();
    special = add(0x07C0, 0x1582, 0xFF00, 1, 8, 8, 0);
    joy = add(0x07C0, 0x1126, 0x0001, 4, 9, 0, 0);
    pin = add(0x07C0, 0x1582, 0xFF00, 1, 5, 5, 0);
    Bytes reply{0xFF, 0xFF, 0xFF, 0xFF, port3, 0, 0, 0};
    replyOnWrite(special, reply.data(), reply.size());
  }
  // The reader runs on its own thread inside the plug-in, so a tick sent without this wait could
  // poll before the report is taken.
  void send(int id, const Bytes& r) {
    push(id, r.data(), r.size());
    ASSERT_EQ(waitUntilRead(id, 5000), 1);
  }
  // The buffer is larger than any report used here and is cut to the length the card returns, so
  // the caller can check the report's size as well.
  Bytes lastPinWrite() {
    Bytes b(16, 0);
    b.resize(lastWrite(pin, b.data(), b.size()));
    return b;
  }
};

class UsbioServerTest : public ::testing::TestWithParam<const char*> {
 protected:
  testkit::TestWorld world;
  testing::ServerRig server;
};

TEST_P(UsbioServerTest, TheServerBindsTheCardAndTurnsItsSwitchesAndCoinsIntoActions) {
  const bool earlier = std::string(GetParam()) == "in_usbio_pre_scripted";
  std::string path = testkit::buildLibDir() + "/" + GetParam() + ".so";
  ScriptedCard card(path);
  ASSERT_TRUE(card.complete());
  // The driver has to time coin pulses on the clock the test advances, so this comes before the
  // server starts it.
  card.useClock(&server.clock);
  // The upper four bits are high, so no switch is pressed at the start. Bits 1010 select
  // motionDrv.dll on the current card; the earlier one ignores them.
  card.plugIn(/*port3: DIP bits 1010*/ 0xFA);

  server.start(path);
  ASSERT_TRUE(server.driverBound());
  EXPECT_EQ(server.input->GetLastError(), 0);
  EXPECT_EQ(readText(kRootKey, "MotionDrv", ""), earlier ? "C:\\Korvane\\mdi_none.dll" : "C:\\Korvane\\motionDrv.dll");

  // Trigger and emergency-stop circuit from the Joy-Warrior.
  card.send(card.joy, {0, 0xFF, 0x03, 0, 0, 0, 0, 0x21, 0});
  server.tick();
  uint32_t buttons = server.buttons();
  EXPECT_EQ(buttons & 1u, 1u);
  EXPECT_EQ(buttons & (1u << KRVOP_EMO), 1u << KRVOP_EMO);

  // A 40 ms coin pulse on mechanism 1 becomes a credit on the next tick.
  auto pinReport = [&](uint8_t switches) {
    return earlier ? Bytes{0, 0, switches, 0xFF, 0xFF} : Bytes{0, 0, 0xFF, 0xFF, switches};
  };
  card.send(card.pin, pinReport(0xFF & ~0x40));
  server.clock.advanceMs(40);
  card.send(card.pin, pinReport(0xFF));
  server.tick();
  EXPECT_EQ(server.input->GetNumCoins(), 1);
  EXPECT_EQ(server.effects.count(KRV_COIN_MSG), 1);

  // TEST pressed: an operator console request.
  card.send(card.pin, pinReport(0xFF & ~0x10));
  server.tick();
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0) & 1u, 1u);

  // A game's lamp word reaches the pin interface (port 1 bit 7 is the server's coin
  // meter, pulsing for the credit).
  server.input->SetOutput(0x0003);
  Bytes written = card.lastPinWrite();
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written[1], 0x03);
  // The mask leaves out the meter bit, whose state depends on the pulse. The earlier card keeps
  // its switch bits high, and 0xF0 & 0x7F = 0x70.
  EXPECT_EQ(written[2] & 0x7F, earlier ? 0x70 : 0x00);
  EXPECT_EQ(written[3], 0xFF);
  EXPECT_EQ(written[4], 0xFF);

  // The server's input goes first, so no driver is still reading the clock when it is taken away.
  server.input.reset();
  card.useClock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothCards, UsbioServerTest, ::testing::Values("in_usbio_scripted", "in_usbio_pre_scripted"));

TEST(UsbioInstalledPlugin, LoadsInTheServerAndWithoutACardLeavesItRunningWithoutADriver) {
  for (const char* name : {"in_usbio", "in_usbio_pre"}) {
    // A new world and server for each plug-in keep the settings and errors of the first from
    // hiding what the second does.
    testkit::TestWorld world;
    testing::ServerRig server;
    server.start(testkit::buildLibDir() + "/" + name + ".so");
    EXPECT_FALSE(server.driverBound()) << name;
    EXPECT_EQ(server.input->GetLastError(), kErrorNoDriver) << name;
    EXPECT_EQ(readSetting(kRootKey, "IOCARD_RESET", nullptr, nullptr), kSettingsNotFound) << "no card part was seen";
    EXPECT_EQ(getError(nullptr), 0u);

    std::string error;
    auto plugin = platform::Plugin::load(testkit::buildLibDir() + "/" + name + ".so", &error);
    ASSERT_TRUE(plugin) << error;
    for (const char* entry : {"InitInput", "PollInput", "SetOutput", "CloseInput"})
      EXPECT_NE(plugin->symbol(entry), nullptr) << name << " " << entry;
    // The scripted build exports this name, so its absence shows that the plain build was loaded.
    EXPECT_EQ(plugin->symbol("ScriptedHidReset"), nullptr) << "no test control in the installed build";
  }
}

}  // namespace
}  // namespace krv::input
