// The link engine's rules on manual clocks and an in-process network: linking, host
// election, timeouts, conflicts, versions, data expiry and the published data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "link/krv_net_types.h"
#include "link/tests/fake_lan.h"
#include "platform/debug_out.h"

namespace krv::link {
namespace {

using testing::FakeLan;
using testing::localOf;
using testing::stateOf;

// The settings world and the log capture are fixture members, so they exist before a test builds
// its FakeLan and outlive the engines in it.
class LinkEngineTest : public ::testing::Test {
 protected:
  // The flag belongs to the process, not to an engine. Left set by one test, it would make setGame
  // in a later test report an upgrade that the test does not expect.
  void SetUp() override { newerProtocolSeen().store(false); }
  testkit::TestWorld world;
  platform::DebugCapture log;
};

// Every engine sets the same game; returns the lan for chaining.
void setGameAll(FakeLan& lan, int count, const std::string& game) {
  for (int i = 0; i < count; ++i) lan.engine(i).setGame(game);
}

// Reads the type straight from the sent bytes: it is a 16-bit field at offset 6, low byte first,
// and the length check keeps the read inside a short datagram. The list includes datagrams that a
// cut link later drops.
size_t sentOfType(const testing::LanNode& n, MessageType type) {
  size_t count = 0;
  for (const auto& d : n.transport->sent)
    if (d.bytes.size() >= 8 && d.bytes[6] == uint8_t(type)) ++count;
  return count;
}

// Node 0 ticks at multiples of 200 ms and the link begins at 0. The 1400 ms check therefore comes
// before the limit, and the first tick past 1500 ms is the one at 1600, inside the next 400 ms.
TEST_F(LinkEngineTest, SingleCabinetLinksWithItselfAsHostAfter1500ms) {
  FakeLan lan;
  LinkEngine& a = lan.add(3);
  a.setGame("RACE");
  a.linkBegin(0);
  EXPECT_EQ(stateOf(a), LinkState::Gathering);
  lan.run(1400);
  EXPECT_EQ(stateOf(a), LinkState::Gathering);
  lan.run(400);
  EXPECT_EQ(stateOf(a), LinkState::Linked);
  EXPECT_EQ(a.linkHostId(3), 3);
}

// Waiting 2000 ms, longer than the gathering time, shows that no link starts late either. A host
// ID of 0 means there is no host.
TEST_F(LinkEngineTest, LinkBeginWithoutAGameDoesNothing) {
  FakeLan lan;
  LinkEngine& a = lan.add(1);
  a.linkBegin(0);
  lan.run(2000);
  EXPECT_EQ(stateOf(a), LinkState::Idle);
  EXPECT_EQ(a.linkHostId(1), 0);
}

// flagsLow goes to cabinet 2 and flagsHigh to cabinet 5, both as linkBegin flags.
struct ElectionCase {
  const char* name;
  uint32_t flagsLow, flagsHigh;
  int expectedHost;
};

TEST_F(LinkEngineTest, TwoCabinetsElectTheLowerIdOrThePreferredOne) {
  const ElectionCase cases[] = {
      {"lower ID", 0, 0, 2},
      {"prefer host on the higher", 0, KN_PREFER_HOST, 5},
      {"prefer host on both", KN_PREFER_HOST, KN_PREFER_HOST, 2},
  };
  for (const auto& c : cases) {
    // Each case gets a new network, so no election result carries over. Cabinet 5 is added first
    // and is engine 0, so a host picked by table or start order instead of by ID would fail the
    // first case.
    FakeLan lan(1);
    lan.add(5);
    lan.add(2);
    setGameAll(lan, 2, "RACE");
    lan.run(300);
    lan.engine(0).linkBegin(c.flagsHigh);
    lan.run(700);  // within 1500 ms of each other
    lan.engine(1).linkBegin(c.flagsLow);
    // Long enough for the later cabinet to finish its own 1500 ms of gathering and for both to
    // agree. Each engine must then name the same host for both IDs.
    lan.run(4000);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(stateOf(lan.engine(i)), LinkState::Linked) << c.name;
      EXPECT_EQ(localOf(lan.engine(i)).memberMask, cabinetBit(2) | cabinetBit(5)) << c.name;
      EXPECT_EQ(lan.engine(i).linkHostId(2), c.expectedHost) << c.name;
      EXPECT_EQ(lan.engine(i).linkHostId(5), c.expectedHost) << c.name;
    }
  }
}

// Both cabinets begin at 300 ms. Engine 0 must see the other as a member before the link is cut,
// otherwise it would simply link alone and not reach Negotiating.
TEST_F(LinkEngineTest, GroupThatCannotAgreeFallsBackToSoloAfter3000ms) {
  FakeLan lan;
  lan.add(1);
  lan.add(2);
  setGameAll(lan, 2, "RACE");
  lan.run(300);
  lan.engine(0).linkBegin(0);
  lan.engine(1).linkBegin(0);
  lan.run(1000);
  ASSERT_EQ(stateOf(lan.engine(0)), LinkState::Gathering);
  ASSERT_TRUE(localOf(lan.engine(0)).memberMask & cabinetBit(2));
  // The arguments are node indices, not cabinet IDs, and only this direction is cut: node 1 still
  // hears node 0.
  lan.cut(1, 0);  // cabinet 1 no longer hears cabinet 2, which still looks gathering
  lan.run(700);
  ASSERT_EQ(stateOf(lan.engine(0)), LinkState::Negotiating);
  // The network time is 2000 ms here. Engine 0 is still negotiating at 4900 and must have given up
  // by 5300, which brackets the 3000 ms limit with room for the 200 ms tick.
  lan.run(2900);
  EXPECT_EQ(stateOf(lan.engine(0)), LinkState::Negotiating);
  lan.run(400);
  EXPECT_EQ(stateOf(lan.engine(0)), LinkState::Solo);
  EXPECT_EQ(lan.engine(0).linkHostId(1), 1);
  EXPECT_EQ(localOf(lan.engine(0)).memberMask, cabinetBit(1));
}

TEST_F(LinkEngineTest, SlotKeyGroupsOnlyCabinetsWithTheSameSlot0) {
  FakeLan lan;
  for (int id : {1, 2, 3}) lan.add(id);
  const char* keys[] = {"red", "blue", "red"};
  for (int i = 0; i < 3; ++i) {
    LinkEngine& e = lan.engine(i);
    e.setGame("RACE");
    e.setNumSlots(1);
    // The key includes the terminating zero, as a C string slot does. Cabinets 1 and 3 hold the
    // same four bytes for "red".
    e.setSlotBytes(0, std::vector<uint8_t>(keys[i], keys[i] + std::strlen(keys[i]) + 1));
  }
  lan.run(500);
  for (int i = 0; i < 3; ++i) lan.engine(i).linkBegin(KN_SLOT_KEY);
  lan.run(4000);
  EXPECT_EQ(localOf(lan.engine(0)).memberMask, cabinetBit(1) | cabinetBit(3));
  EXPECT_EQ(localOf(lan.engine(2)).memberMask, cabinetBit(1) | cabinetBit(3));
  EXPECT_EQ(lan.engine(2).linkHostId(3), 1);
  // A cabinet whose key matches no other still links, as a group of one with itself as host.
  EXPECT_EQ(stateOf(lan.engine(1)), LinkState::Linked);
  EXPECT_EQ(localOf(lan.engine(1)).memberMask, cabinetBit(2));
  EXPECT_EQ(lan.engine(1).linkHostId(2), 2);
}

TEST_F(LinkEngineTest, JoinAnytimeCabinetJoinsARunningGroupUnderItsHost) {
  FakeLan lan;
  for (int id : {4, 2, 7}) lan.add(id);
  setGameAll(lan, 3, "RACE");
  lan.run(300);
  lan.engine(0).linkBegin(KN_JOIN_ANYTIME);
  lan.engine(1).linkBegin(KN_JOIN_ANYTIME);
  lan.run(3000);
  ASSERT_EQ(stateOf(lan.engine(0)), LinkState::Linked);
  ASSERT_EQ(lan.engine(0).linkHostId(4), 2);
  // Cabinet 7 asks to be preferred as host, which would win an ordinary election. Joining a
  // running group drops that flag at once, before any time passes, so host 2 keeps its place.
  lan.engine(2).linkBegin(KN_JOIN_ANYTIME | KN_PREFER_HOST);
  EXPECT_EQ(stateOf(lan.engine(2)), LinkState::Joining);
  EXPECT_FALSE(localOf(lan.engine(2)).setupFlags & KN_PREFER_HOST);
  lan.run(3000);
  const uint32_t all = cabinetBit(2) | cabinetBit(4) | cabinetBit(7);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stateOf(lan.engine(i)), LinkState::Linked) << i;
    EXPECT_EQ(localOf(lan.engine(i)).memberMask, all) << i;
    EXPECT_EQ(lan.engine(i).linkHostId(7), 2) << i;
  }
}

TEST_F(LinkEngineTest, SilentCabinetIsRemoved5000msAfterItsLastListMessage) {
  FakeLan lan;
  lan.add(1);
  lan.add(2);
  setGameAll(lan, 2, "RACE");
  lan.run(300);
  lan.engine(0).linkBegin(0);
  lan.engine(1).linkBegin(0);
  lan.run(3000);
  ASSERT_EQ(stateOf(lan.engine(0)), LinkState::Linked);
  // Record 0 is the engine's own cabinet, so record 1 is cabinet 2. The time is taken before the
  // node is silenced and is on engine 0's clock, the one the timeout is measured with.
  const uint32_t lastList = lan.engine(0).records()[1].listReceived.time;
  lan.silence(1);
  // Run to just before the timeout (measured on engine 0's own clock).
  lan.run(uint64_t(lastList + kRecordTimeoutMs - 1 - lan.engine(0).now()));
  EXPECT_TRUE(lan.engine(0).isActive(2));
  // The clock stands at 4999 ms after the last list message. Moving on by 202 ms reaches 5201, and
  // since ticks are 200 ms apart, at least one falls after the 5000 ms limit.
  lan.run(kTickIntervalMs + 2);
  EXPECT_FALSE(lan.engine(0).isActive(2));
  // The host left: cabinet 1 is alone and becomes its own host.
  EXPECT_EQ(stateOf(lan.engine(0)), LinkState::Linked);
  EXPECT_EQ(lan.engine(0).linkHostId(1), 1);
}

TEST_F(LinkEngineTest, RestartedCabinetIsReinitialisedFromItsNextListMessage) {
  FakeLan lan;
  lan.add(1);
  lan.add(2);
  setGameAll(lan, 2, "RACE");
  lan.run(2500);
  ASSERT_EQ(lan.engine(0).game(2), "RACE");
  // The case needs a stored sequence number above 1; otherwise the restarted engine's first
  // message would look like an ordinary next one.
  ASSERT_GT(lan.engine(0).records()[1].sequence[0], 1u);
  // restart does not write the CabinetID setting, which still holds 2 from the last add.
  // Restarting a node added earlier would bring it back under the wrong ID.
  LinkEngine& restarted = lan.restart(1);  // sequence numbers start again at 1
  restarted.setGame("FLY");
  lan.run(1000);
  EXPECT_TRUE(lan.engine(0).isActive(2));
  EXPECT_EQ(lan.engine(0).game(2), "FLY");
  EXPECT_TRUE(log.contains("cabinet 2 restarted"));
}

TEST_F(LinkEngineTest, SameCabinetIdOnBothSidesSetsConflictAndRefusesLinking) {
  FakeLan lan;
  lan.add(1);
  lan.add(2);
  setGameAll(lan, 2, "RACE");
  lan.run(300);
  lan.engine(0).linkBegin(0);
  lan.engine(1).linkBegin(0);
  lan.run(3000);
  ASSERT_EQ(stateOf(lan.engine(1)), LinkState::Linked);
  lan.engine(1).setCabinetId(1);  // now both are cabinet 1
  // Long enough for a list message from each side to reach the other. Both drop out of the linked
  // state, and each asks for the operator console once, however many conflicting messages arrive.
  lan.run(2500);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(lan.engine(i).cabinetIdConflict()) << i;
    EXPECT_EQ(lan.node(i).signals.opconsRequests, 1) << i;
    EXPECT_EQ(stateOf(lan.engine(i)), LinkState::Idle) << i;
    // A refused linkBegin leaves the state Idle and asks for the console again, hence the second
    // request.
    lan.engine(i).linkBegin(0);
    EXPECT_EQ(stateOf(lan.engine(i)), LinkState::Idle) << i;
    EXPECT_EQ(lan.node(i).signals.opconsRequests, 2) << i;
  }
  lan.engine(1).setCabinetId(3);
  lan.run(2500);  // the others learn the new ID from its next list message
  EXPECT_FALSE(lan.engine(0).cabinetIdConflict());
  EXPECT_FALSE(lan.engine(1).cabinetIdConflict());
  lan.engine(0).linkBegin(0);
  EXPECT_EQ(stateOf(lan.engine(0)), LinkState::Gathering);
}

TEST_F(LinkEngineTest, LowerLinkVersionReportsOnceAndDoesNotLink) {
  writeText("Software\\Korvane\\Apps\\RACE", "name", "Race Day");
  FakeLan lan;
  lan.add(1);
  lan.add(2);
  // Both engines read the same settings, and linkVersion is taken when setGame is called. Writing
  // 2 and then 3 between the two calls gives them different versions; writing both first would
  // give both engines 3.
  writeDword("Software\\Korvane\\Apps\\RACE", "linkVersion", 2);
  lan.engine(0).setGame("RACE");
  writeDword("Software\\Korvane\\Apps\\RACE", "linkVersion", 3);
  lan.engine(1).setGame("RACE");
  lan.run(500);
  lan.engine(0).linkBegin(0);
  lan.engine(1).linkBegin(0);
  lan.run(5000);
  // This is a reference, so the last check of the test also sees errors reported after this point.
  const auto& lower = lan.node(0).signals.errors;
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].first, 0x04000040u);
  EXPECT_EQ(lower[0].second, "Please upgrade \"Race Day\"\n\nThis cabinet cannot link\ndue to a version mis-match.\n");
  EXPECT_TRUE(lan.node(1).signals.errors.empty());
  EXPECT_EQ(localOf(lan.engine(0)).memberMask, cabinetBit(1));
  EXPECT_EQ(lan.engine(0).linkHostId(1), 1);
  EXPECT_NE(lan.engine(1).linkHostId(2), 1);
  // A new SetGame of the same game does not report again; another game may.
  lan.engine(0).setGame("RACE");
  lan.run(500);
  EXPECT_EQ(lower.size(), 1u);
}

TEST_F(LinkEngineTest, Version10DatagramMakesTheNextRealGameReportAnUpgrade) {
  FakeLan lan;
  LinkEngine& a = lan.add(1);
  std::vector<uint8_t> newer = {0xE1, 0xA3, 0x04, 0xCA, 10, 0, 1, 0};
  // Receiving the datagram only sets the flag. The report waits for setGame with a real game:
  // neither OPCON nor the empty name causes one.
  a.handleDatagram(newer.data(), newer.size(), 0);
  EXPECT_TRUE(newerProtocolSeen().load());
  a.setGame("OPCON");
  a.setGame("");
  EXPECT_TRUE(lan.node(0).signals.errors.empty());
  a.setGame("RACE");
  ASSERT_EQ(lan.node(0).signals.errors.size(), 1u);
  EXPECT_EQ(lan.node(0).signals.errors[0].first, 0x04000040u);
  EXPECT_EQ(lan.node(0).signals.errors[0].second,
            "Please upgrade your system software.\n\nThis cabinet cannot link\ndue to a version mis-match\n"
            "in its linking system.\n");
}

// Two cabinets already linked, with 2 ms transit and clocks 150 s apart, so a time used without
// conversion between the clocks shows up as a large error. A failed ASSERT in SetUp keeps the test
// body from running.
class LinkedPair : public LinkEngineTest {
 protected:
  void SetUp() override {
    // The base SetUp must be called by hand, because this override replaces it and the flag would
    // not be reset.
    LinkEngineTest::SetUp();
    lan.add(1, 100000);
    lan.add(2, 250000);  // cabinet 2's clock runs 150 s ahead
    setGameAll(lan, 2, "RACE");
    lan.run(300);
    lan.engine(0).linkBegin(0);
    lan.engine(1).linkBegin(0);
    lan.run(3000);
    ASSERT_EQ(stateOf(lan.engine(0)), LinkState::Linked);
    ASSERT_EQ(stateOf(lan.engine(1)), LinkState::Linked);
  }
  FakeLan lan{2};
};

TEST_F(LinkedPair, NonGuaranteedDataExpiresAfter1000msGuaranteedStaysUntilTaken) {
  // The first argument is the target cabinet, with 0 for everyone. Queue order is {1,1}, {2,2},
  // {3,3}; the stamps are converted to the receiver's clock, as a raw one would be 150 s ahead and
  // be purged.
  lan.engine(1).send(1, 0, {1, 1});
  lan.engine(1).send(1, KN_GUARANTEED, {2, 2});
  lan.engine(1).send(0, 0, {3, 3});
  lan.run(2);  // transit
  lan.run(990);
  int32_t from = 0;
  std::vector<uint8_t> data;
  // {1,1} is 992 ms old here and still fresh. After 20 more ms {3,3} is 1012 ms old, and the purge
  // passes over the guaranteed {2,2} to remove it.
  ASSERT_TRUE(lan.engine(0).receive(from, data));
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(from, 2);
  lan.run(20);  // the broadcast {3,3} is now over 1000 ms old
  ASSERT_TRUE(lan.engine(0).receive(from, data));
  EXPECT_EQ(data, (std::vector<uint8_t>{2, 2}));
  EXPECT_FALSE(lan.engine(0).receive(from, data));
  lan.engine(1).send(0, KN_GUARANTEED, {4});
  lan.run(60000);
  from = 99;
  ASSERT_TRUE(lan.engine(0).receive(from, data));
  EXPECT_EQ(data, std::vector<uint8_t>{4});
  // When nothing is waiting, receive empties the data but leaves the sender as it was.
  data = {9};
  from = 42;
  EXPECT_FALSE(lan.engine(0).receive(from, data));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(from, 42);
}

TEST_F(LinkedPair, ClockOffsetIsMeasuredWithinTwoMilliseconds) {
  lan.run(2500);  // a list round with time replies
  // The offset is what must be added to the other cabinet's time to get local time: 250000 on
  // cabinet 2 is 100000 here, so -150000. The tolerance equals the one-way transit.
  EXPECT_NEAR(lan.engine(0).timeOffset(2), -150000, 2);
  EXPECT_NEAR(lan.engine(1).timeOffset(1), 150000, 2);
  EXPECT_EQ(lan.engine(0).timeOffset(1), 0);
}

TEST_F(LinkedPair, DataFromAnotherGroupOrGameIsNotAccepted) {
  lan.engine(1).setGame("FLY");
  lan.run(300);
  // Guaranteed, so an empty queue on the other side cannot be explained by expiry.
  lan.engine(1).send(1, KN_GUARANTEED, {7});
  lan.run(10);
  int32_t from = 0;
  std::vector<uint8_t> data;
  EXPECT_FALSE(lan.engine(0).receive(from, data));
}

TEST_F(LinkedPair, SlotsAndCountdownArePublishedToTheOtherCabinet) {
  LinkEngine& a = lan.engine(0);
  a.setNumSlots(3);
  a.setSlotBytes(0, {'a', 'b', 'c', 0});
  a.setSlotBytes(1, {0x78, 0x56, 0x34, 0x12});
  a.setSlotBytes(5, {1});  // outside the slot count: ignored
  a.setCountdownTimer(10000);
  lan.run(400);
  LinkEngine& b = lan.engine(1);
  EXPECT_EQ(b.numSlots(1), 3);
  EXPECT_EQ(b.slotBytes(1, 0), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(b.slotBytes(1, 1), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  // A slot inside the count that was not written reads as empty, while an index past the count
  // gives no value at all.
  EXPECT_EQ(b.slotBytes(1, 2), std::vector<uint8_t>{});
  EXPECT_FALSE(b.slotBytes(1, 3).has_value());
  int32_t left = b.countdownRemaining(1);
  // After 400 ms an exact count would read 9600. The range of 9550 to 9850 leaves room for
  // publishing delay but proves that the timer is running.
  EXPECT_LE(left, 10000 - 150);
  EXPECT_GE(left, 10000 - 450);
  lan.run(1000);
  EXPECT_NEAR(b.countdownRemaining(1), left - 1000, 1);

  // Writing the same bytes again changes nothing; a negative countdown publishes 0.
  const uint32_t before = localOf(a).changeCounter;
  a.setSlotBytes(0, {'a', 'b', 'c', 0});
  EXPECT_EQ(localOf(a).changeCounter, before);
  a.setCountdownTimer(-5);
  // The counter moves by exactly one, so the clamp to 0 and the new value count as a single
  // change.
  EXPECT_EQ(localOf(a).changeCounter, before + 1);
  lan.run(400);
  EXPECT_EQ(b.countdownRemaining(1), 0);
  // SetNumSlots empties every slot even with the same count.
  a.setNumSlots(3);
  lan.run(400);
  EXPECT_EQ(b.slotBytes(1, 0), std::vector<uint8_t>{});
}

TEST_F(LinkedPair, ACountdownBeyondTheIntegerRangeFromThePeerIsNeverNegative) {
  // Cabinet 2's node, with a sequence number well past what it has sent so far.
  Header h;
  h.type = uint16_t(MessageType::Slots);
  h.sequence = 1'000'000;
  h.node = lan.node(1).identity.node;
  h.cabinetId = 2;
  h.time = lan.node(1).clock->tickMs();
  SlotsPayload s;
  // This is 4294967280, which reads as -16 when cast to a signed 32-bit integer. The getter must
  // cap it at INT32_MAX, and after 1000 ms the rest is still beyond that range.
  s.countdownRemaining = 0xFFFFFFF0u;
  s.gameId = "RACE";
  MessageBuilder b;
  const size_t length = b.slots(h, s);
  ASSERT_GT(length, 0u);
  lan.engine(0).handleDatagram(b.bytes(), length, lan.node(1).identity.ip);
  EXPECT_EQ(lan.engine(0).countdownRemaining(2), INT32_MAX);
  lan.run(1000);
  EXPECT_GT(lan.engine(0).countdownRemaining(2), 0);
}

TEST_F(LinkedPair, EventCountIsPublished) {
  // FakeLan passes this number to tick, where LinkRuntime passes its count of KRV_NET_EVENT
  // signals.
  lan.node(0).events = 7;
  lan.run(500);
  EXPECT_EQ(lan.engine(1).eventCount(1), 7u);
}

TEST_F(LinkedPair, LinkEndIsSeenByThePartner) {
  lan.engine(1).linkEnd();
  // Far less than the 5000 ms silence timeout, so the partner must learn of the end from a
  // message.
  lan.run(300);
  EXPECT_EQ(stateOf(lan.engine(1)), LinkState::Idle);
  EXPECT_EQ(localOf(lan.engine(0)).memberMask, cabinetBit(1));
  EXPECT_EQ(lan.engine(0).linkHostId(2), 0);
}

TEST_F(LinkEngineTest, OversizedSlotsAreNotPublished) {
  FakeLan lan;
  LinkEngine& a = lan.add(1);
  a.setGame("RACE");
  lan.run(300);
  const size_t before = sentOfType(lan.node(0), MessageType::Slots);
  a.setNumSlots(40);
  // 40 slots of 255 bytes make 10200 bytes of data. The clocks stand still while the slots are
  // filled, so no tick sees a half-filled set.
  for (int i = 0; i < 40; ++i) a.setSlotBytes(i, std::vector<uint8_t>(255, uint8_t(i)));
  lan.run(400);
  EXPECT_EQ(sentOfType(lan.node(0), MessageType::Slots), before);
  EXPECT_TRUE(log.contains("do not fit one datagram"));
  a.setNumSlots(1'000'000'000);  // capped, not a billion allocations
  EXPECT_LE(localOf(a).slots.size(), kDatagramBufferSize);
}

TEST_F(LinkEngineTest, TableHoldsAtMostFifteenOtherCabinets) {
  FakeLan lan;
  for (int id = 1; id <= 16; ++id) lan.add(id);
  lan.add(16);  // a seventeenth cabinet does not fit anywhere but conflicts with 16
  lan.run(3000);
  int active = 0;
  for (int id = 1; id <= 16; ++id) active += lan.engine(0).isActive(id) ? 1 : 0;
  // Engine 0's own record counts as one, and the other fifteen entries hold cabinets 2 to 16.
  // Valid indices are therefore 0 to 15, and enumCabinetId gives 0 outside them.
  EXPECT_EQ(active, 16);
  EXPECT_EQ(lan.engine(0).enumCabinetId(15), lan.engine(0).records()[15].cabinetId);
  EXPECT_EQ(lan.engine(0).enumCabinetId(16), 0);
  EXPECT_EQ(lan.engine(0).enumCabinetId(-1), 0);
}

TEST_F(LinkEngineTest, StrayDatagramsWithoutAListMessageDoNotHoldTableEntriesForever) {
  FakeLan lan;
  LinkEngine& a = lan.add(1);
  a.setGame("RACE");
  lan.run(300);
  // Fifteen status datagrams from nodes never heard before (one with our cabinet ID)
  // fill every free entry; none of them ever sends a list message.
  MessageBuilder b;
  for (int i = 0; i < kTableSize - 1; ++i) {
    Header h;
    h.type = uint16_t(MessageType::Status);
    h.sequence = 1;
    // A different last byte makes each sender a new node that takes its own entry. The first one
    // also carries cabinet ID 1, which raises the conflict.
    h.node = {0x06, 0, 0, 0, 1, uint8_t(i)};
    h.cabinetId = uint8_t(i == 0 ? 1 : 9);
    h.time = 5000;
    a.handleDatagram(b.bytes(), b.status(h, StatusPayload{}), 0x0900000Au);
  }
  lan.run(200);
  EXPECT_TRUE(a.cabinetIdConflict());
  lan.add(5);  // a real cabinet now finds no free entry
  lan.run(2500);
  EXPECT_FALSE(a.isActive(5));
  // The strays came at 300 ms. At 3000 they still fill the table; by 8000 they have timed out, and
  // a later list message from cabinet 5 finds room. The conflict goes with the stray that caused
  // it, so linking works again.
  lan.run(5000);  // the strays are dropped; the real cabinet is heard
  EXPECT_TRUE(a.isActive(5));
  EXPECT_FALSE(a.cabinetIdConflict());
  a.linkBegin(0);
  EXPECT_EQ(stateOf(a), LinkState::Gathering);
}

TEST_F(LinkEngineTest, ReceiveQueueDropsOldestNonGuaranteedFirstAtItsBound) {
  ReceiveQueue q;
  for (size_t i = 0; i < kMaxQueuedMessages; ++i) {
    QueuedMessage m;
    m.time = (i % 2) ? 0 : 500;  // every other one guaranteed
    m.data = {uint8_t(i)};
    // The time given equals the stamps, so nothing expires and only the bound can remove a
    // message. The data totals 4096 bytes, far below the byte limit, so it is the message count
    // that is reached.
    q.append(std::move(m), 500);
  }
  QueuedMessage extra;
  extra.time = 0;
  extra.data = {0xEE};
  EXPECT_EQ(q.append(std::move(extra), 500), 1u);
  EXPECT_EQ(q.size(), kMaxQueuedMessages);
  auto first = q.take(500);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->data, std::vector<uint8_t>{1});  // message 0 (non-guaranteed) was dropped
}

TEST_F(LinkEngineTest, MessageStampedSlightlyAheadOfTheLocalClockIsKept) {
  ReceiveQueue q;
  QueuedMessage m;
  m.time = 1002;  // offset estimate 2 ms ahead
  m.data = {1};
  // The age is 1000 - 1002 = -2, inside the window of 1000 ms either way.
  q.append(std::move(m), 1000);
  EXPECT_TRUE(q.take(1000).has_value());
  QueuedMessage far;
  far.time = 1000 + 5000;  // implausibly far ahead: dropped like an old one
  far.data = {2};
  // append purges before it adds, so this message does enter the queue. The purge in take then
  // finds an age of 1000 - 6000 = -5000 and removes it.
  q.append(std::move(far), 1000);
  EXPECT_FALSE(q.take(1000).has_value());
}

}  // namespace
}  // namespace krv::link
