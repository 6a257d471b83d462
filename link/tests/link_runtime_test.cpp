// The running engine on a veth interface of the test's own network namespace: its
// receiver and KRV_NET_EVENT counter wait without a time limit, so stopping rests on
// their wake-ups alone. Were one missing, a destructor here would never return (and
// ctest's time limit would fail the test); what is checked is counted, never timed.
#include "link/link_runtime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/system_names.h"
#include "common/testing/test_world.h"
#include "link/tests/private_network.h"
#include "platform/events.h"
#include "platform/events_linux.h"

namespace krv::link {
namespace {

using testing::dummyInterface;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

void sendToInterface(const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kLinkPort);
  inet_pton(AF_INET, "10.9.0.1", &to.sin_addr);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

std::unique_ptr<platform::NamedEvent> netEvent() {
  return platform::NamedEvent::open(KRV_NET_EVENT, platform::EventReset::Auto);
}

TEST(UdpTransport, AWakeEndsTheWaitingReceiveAndEveryLaterOne) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  testkit::TestWorld world;
  std::unique_ptr<UdpTransport> transport;
  LinkIdentity identity;
  ASSERT_EQ(UdpTransport::open(transport, identity), kStartOk);
  std::vector<uint8_t> buffer(kDatagramBufferSize);
  uint32_t from = 0;

  sendToInterface({1, 2, 3});
  EXPECT_EQ(transport->receive(buffer.data(), buffer.size(), from, UdpTransport::kWaitForever), std::optional<size_t>(3))
      << "a datagram ends the wait";
  EXPECT_FALSE(transport->woken());

  std::optional<size_t> waited = 0;
  std::thread receiver([&] { waited = transport->receive(buffer.data(), buffer.size(), from, UdpTransport::kWaitForever); });
  transport->wake();
  receiver.join();
  EXPECT_EQ(waited, std::nullopt);
  EXPECT_TRUE(transport->woken());
  sendToInterface({4, 5});
  EXPECT_EQ(transport->receive(buffer.data(), buffer.size(), from, UdpTransport::kWaitForever), std::nullopt)
      << "a wait after the wake-up ends at once, datagram or not";
}

TEST(LinkRuntime, DestroyingItEndsItsThreadsAtOnce) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  testkit::TestWorld world;
  auto net = netEvent();
  ASSERT_NE(net, nullptr);
  const int threadsBefore = testkit::threadCount();
  for (int round = 0; round < 3; ++round) {
    auto runtime = std::make_unique<LinkRuntime>();
    ASSERT_EQ(runtime->startCode(), kStartOk);
    EXPECT_EQ(testkit::threadCount(), threadsBefore + 3);
    // The counter is in its wait (the receiver and ticker are in theirs at some point too).
    ASSERT_TRUE(eventually([&] { return net->waiterCount() == 1; }));
    runtime.reset();
    EXPECT_EQ(net->waiterCount(), 0) << "round " << round;
    // Joined; the kernel drops an ended thread from the count a moment after the join.
    EXPECT_TRUE(eventually([&] { return testkit::threadCount() == threadsBefore; })) << "round " << round;
  }
}

// The counter's wake-up is its own: stopping one object neither takes nor gives a
// KRV_NET_EVENT signal that another object counts.
TEST(LinkRuntime, StoppingOneObjectLeavesKrvNetEventToTheOthers) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  testkit::TestWorld world;
  auto net = netEvent();
  ASSERT_NE(net, nullptr);
  auto first = std::make_unique<LinkRuntime>();
  LinkRuntime second;
  ASSERT_EQ(first->startCode(), kStartOk);
  ASSERT_EQ(second.startCode(), kStartOk);
  ASSERT_TRUE(eventually([&] { return net->waiterCount() == 2; }));
  first.reset();
  EXPECT_EQ(net->waiterCount(), 1);
  net->set();
  ASSERT_TRUE(eventually([&] { return second.eventCount() == 1; }));
  EXPECT_EQ(net->waiterCount(), 1) << second.eventCount();
  net->set();
  ASSERT_TRUE(eventually([&] { return second.eventCount() == 2; }));
  EXPECT_FALSE(net->wait(0)) << "no signal was left over";
}

// A full event table leaves no room for the counter's own wake-up: it looks at the stop
// flag between short waits instead, and still counts.
TEST(LinkRuntime, WithoutRoomForItsWakeUpTheCounterStillCountsAndStops) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(dummyInterface());
  testkit::TestWorld world;
  auto net = netEvent();
  ASSERT_NE(net, nullptr);
  std::vector<std::unique_ptr<platform::NamedEvent>> filler;
  for (int i = 0; i < platform::events_linux::kMaxEvents; ++i)
    if (auto e = platform::NamedEvent::open("filler." + std::to_string(i), platform::EventReset::Manual))
      filler.push_back(std::move(e));
  ASSERT_EQ(int(filler.size()), platform::events_linux::kMaxEvents - 1) << "the table is full";
  auto runtime = std::make_unique<LinkRuntime>();
  ASSERT_EQ(runtime->startCode(), kStartOk);
  ASSERT_TRUE(eventually([&] { return net->waiterCount() == 1; }));
  net->set();
  ASSERT_TRUE(eventually([&] { return runtime->eventCount() == 1; }));
  runtime.reset();
  EXPECT_EQ(net->waiterCount(), 0);
}

}  // namespace
}  // namespace krv::link
