// The link object and its C API on this machine's own private network namespace: first
// with no usable interface (local data only), then on a dummy interface where the test
// injects datagrams through a socket of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/broadcast.h"
#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"
#include "link/krv_net.h"
#include "link/krv_net_c.h"
#include "link/tests/private_network.h"
#include "link/wire.h"
#include "platform/events.h"
#include "common/system_names.h"

extern "C" int krvNetCGameRun(char* hostGame, size_t size);

namespace {

using krv::link::testing::dummyInterface;

// Sleeps 10 ms between tries, so the default 3000 gives 300 tries and one last check after the
// final sleep. The predicate may do work of its own: two tests call Update or SetGame inside it to
// move the object along.
template <typename Pred>
bool eventually(Pred p, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return p();
}

void inject(const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3333);
  inet_pton(AF_INET, "10.9.0.1", &to.sin_addr);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

// Builds a 23-byte header and appends the payload. The 16- and 32-bit fields go in low byte first,
// so version 9 becomes 09 00 and type 1 becomes 01 00; the cabinet ID lands at offset 18.
std::vector<uint8_t> datagram(uint16_t type, uint32_t seq, uint8_t cabinet, const std::vector<uint8_t>& payload,
                              uint16_t version = 9) {
  std::vector<uint8_t> d = {0xE1, 0xA3, 0x04, 0xCA, uint8_t(version), uint8_t(version >> 8), uint8_t(type),
                            uint8_t(type >> 8), uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16),
                            uint8_t(seq >> 24), 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0x07, cabinet, 1, 0, 0, 0};
  for (uint8_t b : payload) d.push_back(b);
  return d;
}

TEST(KrvNetObject, WithoutAnInterfaceItAnswersFromLocalData) {
  REQUIRE_PRIVATE_NETWORK();
  krv::testkit::TestWorld world;
  KrvNet net;
  EXPECT_EQ(net.startCode(), -8);
  int32_t v = -1;
  EXPECT_EQ(net._GetEnumCabinets(&v), KN_SUCCESS);
  EXPECT_EQ(v, 16);
  net.GetLocalCabinetID(&v);
  EXPECT_EQ(v, 1);
  net._GetEnumCabinetID(0, &v);
  EXPECT_EQ(v, 1);
  // With no peers only index 0 names a cabinet; the other 15 of the 16 positions must read 0, not
  // repeat the local ID.
  for (int i = 1; i < 16; ++i) {
    net._GetEnumCabinetID(i, &v);
    EXPECT_EQ(v, 0) << i;
  }
  net.IsActive(1, &v);
  EXPECT_EQ(v, 1);
  net.IsActive(2, &v);
  EXPECT_EQ(v, 0);
  // Starts at 7 so that the 0 can only come from the call: without an interface the local cabinet
  // has no address to give.
  uint32_t ip = 7;
  net.GetIPAddress(1, &ip);
  EXPECT_EQ(ip, 0u);
  net.GetLastError(&v);
  EXPECT_EQ(v, KN_SUCCESS);
  EXPECT_EQ(net.GetLocalCabinetID(nullptr), KN_SUCCESS);  // a missing out-parameter is skipped

  std::vector<uint8_t> data = {1, 2, 3};
  EXPECT_EQ(net.Send(0, 0, &data), KN_SUCCESS);
  EXPECT_EQ(net.Send(0, 0, nullptr), KN_E_POINTER);
  EXPECT_EQ(net.Receive(&v, nullptr), KN_E_POINTER);
  // A marker value: an empty receive succeeds and clears data, but must leave the sender as it
  // was.
  v = 9;
  EXPECT_EQ(net.Receive(&v, &data), KN_SUCCESS);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(v, 9);
}

TEST(KrvNetObject, SlotAndCountdownOperations) {
  REQUIRE_PRIVATE_NETWORK();
  krv::testkit::TestWorld world;
  KrvNet net;
  net.SetGame("RACE");
  // The count comes first, because writes to a slot index outside it are ignored, as the write to
  // slot 7 shows.
  net.SetNumSlots(3);
  net.SetSlotString(0, "abc");
  net.SetSlotString(1, "hello");
  net.SetSlotLong(2, -2);
  net.SetSlotLong(7, 1);  // outside the count: ignored
  auto table = net.cabinetTable();
  // Index 0 of the table is the local cabinet, which the getters address as ID 1. A string is
  // stored with its closing zero, so "abc" takes 4 bytes and "hello" 6.
  EXPECT_EQ(table[0].slots[0], (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  std::string s;
  net.GetSlotString(1, 0, &s);
  EXPECT_EQ(s, "abc");
  int32_t v = 5;
  net.GetSlotLong(1, 1, &v);  // 6 bytes: not a long
  EXPECT_EQ(v, 0);
  net.GetSlotLong(1, 2, &v);
  EXPECT_EQ(v, -2);
  net.SetSlotString(0, std::string(300, 'x'));
  EXPECT_EQ(net.cabinetTable()[0].slots[0].size(), 255u);  // 254 characters and the zero
  net.GetNumSlots(1, &v);
  EXPECT_EQ(v, 3);
  // A negative count ends up as 0; were it refused, the 3 would remain.
  net.SetNumSlots(-4);
  net.GetNumSlots(1, &v);
  EXPECT_EQ(v, 0);

  net.SetCountdownTimer(-5);
  net.GetCountdownTimer(1, &v);
  EXPECT_EQ(v, 0);
  net.SetCountdownTimer(60000);
  net.GetCountdownTimer(1, &v);
  EXPECT_GT(v, 59000);
  EXPECT_LE(v, 60000);

  // Solo linking works without an interface: the local cabinet, ID 1, becomes its own host.
  net.LinkBegin(KN_SOLO);
  net.GetLinkHostID(1, &v);
  EXPECT_EQ(v, 1);
  net.GetGame(1, &s);
  EXPECT_EQ(s, "RACE");
  uint32_t t1 = 0, t2 = 0;
  net.GetTime(&t1);
  net.GetTime(&t2);
  EXPECT_NE(t1, 0u);
  EXPECT_GE(t2 - t1, 0u);
}

TEST(KrvNetObject, CoinSignalsOfKrvNetEventArePublishedAsTheEventCount) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());  // the counting thread runs with a working socket
  krv::testkit::TestWorld world;
  KrvNet net;
  ASSERT_EQ(net.startCode(), 0);
  auto coin = krv::platform::NamedEvent::open(krv::KRV_NET_EVENT, krv::platform::EventReset::Auto);
  ASSERT_NE(coin, nullptr);
  int32_t count = -1;
  for (int i = 0; i < 3; ++i) {
    coin->set();
    // Auto-reset: the next set only counts once the thread has taken this one.
    ASSERT_TRUE(eventually([&] {
      // Each poll runs Update before reading, so a count that becomes visible only through Update
      // is still seen.
      net.Update();
      net.GetEventCount(1, &count);
      return count == i + 1;
    })) << count;
  }
}

TEST(KrvNetObject, SetCabinetIdIsStoredAndOutOfRangeIsRefused) {
  REQUIRE_PRIVATE_NETWORK();
  krv::testkit::TestWorld world;
  KrvNet net;
  net._SetCabinetID(7);
  EXPECT_EQ(krv::readDword(krv::kRootKey, "CabinetID", 0), 7u);
  // 17 and 0 lie just outside the range 1 to 16; neither may replace the stored 7.
  net._SetCabinetID(17);
  net._SetCabinetID(0);
  int32_t v = 0;
  net.GetLocalCabinetID(&v);
  EXPECT_EQ(v, 7);
}

TEST(KrvNetCApi, OneHandlePerObjectAndEveryOperationThroughIt) {
  REQUIRE_PRIVATE_NETWORK();
  krv::testkit::TestWorld world;
  KrvNetObject* h = KrvNetCreate();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KrvNetSetGame(h, "RACE"), KN_SUCCESS);
  EXPECT_EQ(KrvNetSetNumSlots(h, 1), KN_SUCCESS);
  EXPECT_EQ(KrvNetSetSlotString(h, 0, "abc"), KN_SUCCESS);
  char buf[3];
  EXPECT_EQ(KrvNetGetSlotString(h, 1, 0, buf, sizeof buf), KN_SUCCESS);
  EXPECT_STREQ(buf, "ab");  // cut to the buffer
  char game[64];
  KrvNetGetGame(h, 1, game, sizeof game);
  EXPECT_STREQ(game, "RACE");
  int32_t n = 0;
  KrvNet_GetEnumCabinets(h, &n);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(KrvNetLinkBegin(h, 0), KN_SUCCESS);
  uint8_t out[16];
  // Both len and from start with marker values: an empty receive must set len to 0 but leave from
  // at 4.
  size_t len = 99;
  int32_t from = 4;
  EXPECT_EQ(KrvNetReceive(h, &from, out, sizeof out, &len), KN_SUCCESS);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(from, 4);
  EXPECT_EQ(KrvNetReceive(h, &from, nullptr, 0, &len), KN_E_POINTER);
  // A null pointer is refused when a length goes with it; with length 0 it passes as an empty
  // message.
  EXPECT_EQ(KrvNetSend(h, 0, 0, nullptr, 5), KN_E_POINTER);
  EXPECT_EQ(KrvNetSend(h, 0, 0, nullptr, 0), KN_SUCCESS);
  EXPECT_EQ(KrvNetGetGame(h, 1, nullptr, 0), KN_E_POINTER);
  EXPECT_EQ(KrvNetLinkEnd(h), KN_SUCCESS);
  KrvNetRelease(h);
  EXPECT_EQ(KrvNetUpdate(nullptr), KN_E_POINTER);
  KrvNetRelease(nullptr);
}

TEST(KrvNetCApi, GameWrittenInCLinksSoloThroughTheApi) {
  REQUIRE_PRIVATE_NETWORK();
  krv::testkit::TestWorld world;
  char game[32] = "?";
  EXPECT_EQ(krvNetCGameRun(game, sizeof game), 0);
  EXPECT_STREQ(game, "CGAME");
}

TEST(KrvNetObject, NewerProtocolDatagramWritesTheUpgradeNoticeToTheErrorRecord) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  krv::testkit::TestWorld world;
  KrvNet net;
  ASSERT_EQ(net.startCode(), 0);
  // Version 10 is one above the 9 that datagram uses by default. Sender ID 3 differs from the
  // local 1, so no ID conflict mixes in.
  inject(datagram(1, 1, 3, {0, 0}, 10));
  // The flag is set once the receive thread has handled it; SetGame then reports.
  bool reported = eventually([&] {
    net.SetGame("RACE");
    return krv::getError(nullptr) == 0x04000040u;
  });
  ASSERT_TRUE(reported);
  std::string message;
  krv::getError(&message);
  EXPECT_EQ(message, "Please upgrade your system software.\n\nThis cabinet cannot link\ndue to a version mis-match\n"
                     "in its linking system.\n");
}

TEST(KrvNetObject, CabinetWithTheSameIdMakesTheObjectRequestTheOperatorConsole) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  krv::testkit::TestWorld world;
  // Bus and subscription exist before the object, so its broadcast can't go out unheard;
  // destruction runs the other way, the object first.
  krv::testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto sub = krv::BroadcastSubscription::create();
  ASSERT_NE(sub, nullptr);
  KrvNet net;
  ASSERT_EQ(net.startCode(), 0);
  // A list message from another node that claims cabinet ID 1, ours.
  inject(datagram(1, 1, 1, {0, 0}));
  EXPECT_TRUE(eventually([&] { return net.cabinetIdConflict(); }));
  bool seen = false;
  // Other broadcasts may arrive first, so up to 30 turns are spent looking for the console
  // request; a wait that yields nothing also uses one.
  for (int i = 0; i < 30 && !seen; ++i)
    if (auto m = sub->next(100)) seen = m->message == "KRV_OPCONS_MSG" && m->wParam == 0 && m->lParam == 0;
  EXPECT_TRUE(seen);
}

}  // namespace
