// in_serial in the input server, end to end: the installed plug-in bound through InputLib
// opens the pseudo-terminal named by SerialPort, and the board's packets become credits
// and switch actions on the server's ticks.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "input/drivers/common/testing/driver_test_support.h"
#include "input/drivers/common/testing/server_rig.h"
#include "input/drivers/serial/tests/gci_board.h"
#include "input/input_interface.h"

namespace krv::input {
namespace {

using gci::testing::GciBoard;
using gci::testing::packet;
using gci::testing::PacketFields;

TEST(SerialServer, APacketWithCoinOneSetBecomesACredit) {
  testkit::TestWorld world;
  GciBoard board;
  ASSERT_TRUE(board.ok());
  writeText(kRootKey, "SerialPort", board.portName());
  testing::ServerRig server;
  server.start(testkit::buildLibDir() + "/in_serial.so");
  ASSERT_TRUE(server.driverBound());
  EXPECT_EQ(server.input->GetLastError(), 0);
  ASSERT_TRUE(board.waitFor(gci::testing::openSequence()));

  PacketFields coin;
  coin.byte12 = 0x20;
  board.send(packet(coin));
  ASSERT_TRUE(testing::eventually([&] {
    server.tick();
    return server.input->GetNumCoins() == 1;
  }));
  EXPECT_EQ(server.effects.count(KRV_COIN_MSG), 1);

  PacketFields test;
  test.byte10 = 0x01 | 0x10;  // TEST with the emergency-stop circuit closed
  board.send(packet(test));
  ASSERT_TRUE(testing::eventually([&] {
    server.tick();
    return (readDword(kRootKey, "RunOpCons", 0) & 1u) == 1u;
  }));
  EXPECT_EQ(server.input->GetNumCoins(), 1) << "a packet without the coin bit adds none";

  server.input->SetOutput(0x1);  // no SetOutput export: the server skips it
  board.forget();
  server.input.reset();
  EXPECT_TRUE(board.waitFor("100\r")) << "CloseInput stops the board's packets";
}

}  // namespace
}  // namespace krv::input
