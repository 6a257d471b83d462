#include "common/broadcast.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/system_names.h"
#include "common/testing/private_bus.h"
#include "common/testing/test_world.h"
#include "platform/bus.h"
#include "platform/debug_out.h"

extern char** environ;

namespace krv {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* message;
  uint32_t wParam;
  int32_t lParam;
};

// Every message with arguments of its kind, including the extremes of each type.
const Case kCases[] = {
    {KRV_COIN_MSG, 3, 2},
    {KRV_ENDPLAY_MSG, 0, 0},
    {KRV_VOLUME_MSG, 0xFFFFFFFFu, -1},
    {KRV_OPCONS_MSG, 0, INT32_MIN},
    {KRV_MESSAGE, 2, 1},
};

std::string probePath() { return KRV_BROADCAST_PROBE; }

// Runs a program and waits for it (20 s at most); its exit code, or a negative number.
int runProgram(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  auto until = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Runs the probe program with the given arguments.
int runProbe(const std::vector<std::string>& args) {
  std::vector<std::string> words = {probePath()};
  words.insert(words.end(), args.begin(), args.end());
  return runProgram(words);
}

// The account "nobody", which is not root and not in group korvane.
struct Nobody {
  uint32_t uid = 0, gid = 0;
  std::string group;  // its primary group's name
  bool found = false;
  Nobody() {
    passwd* p = getpwnam("nobody");
    if (!p) return;
    uid = p->pw_uid;
    gid = p->pw_gid;
    if (::group* g = getgrgid(gid)) this->group = g->gr_name;
    found = uid != 0 && !this->group.empty();
  }
};

// Runs the probe as user nobody, through setpriv (which needs root).
int runProbeAsNobody(const Nobody& nobody, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody.uid),
                                    "--regid=" + std::to_string(nobody.gid), "--clear-groups", "--", probePath()};
  words.insert(words.end(), args.begin(), args.end());
  return runProgram(words);
}

// Waits up to 5 s for a log line holding `fragment`.
bool logShows(const platform::DebugCapture& capture, const std::string& fragment) {
  for (int i = 0; i < 500; ++i) {
    if (capture.contains(fragment)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string arg(const Case& c) {
  return std::string(c.message) + ":" + std::to_string(c.wParam) + ":" + std::to_string(c.lParam);
}

TEST(Broadcast, EveryMessageReachesASubscriberInAnotherProcess) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto sub = BroadcastSubscription::create();
  ASSERT_TRUE(sub);

  std::vector<std::string> args;
  for (const Case& c : kCases) args.push_back(arg(c));
  ASSERT_EQ(runProbe(args), 0);

  for (const Case& c : kCases) {
    auto b = sub->next(5000);
    ASSERT_TRUE(b) << c.message;
    EXPECT_EQ(b->message, c.message);
    EXPECT_EQ(b->wParam, c.wParam);
    EXPECT_EQ(b->lParam, c.lParam);
  }
  EXPECT_FALSE(sub->next(0));
}

TEST(Broadcast, EverySubscriberReceivesEachMessage) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto a = BroadcastSubscription::create();
  auto b = BroadcastSubscription::create();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(broadcastMessage(KRV_COIN_MSG, 1, 4));
  for (auto* s : {a.get(), b.get()}) {
    auto m = s->next(5000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, KRV_COIN_MSG);
    EXPECT_EQ(m->wParam, 1u);
    EXPECT_EQ(m->lParam, 4);
  }
}

// A process may send a signal with our names but other arguments; subscribers skip it.
// A process's own loop waits on the descriptor: readable while a message waits, and
// not once the last one was taken.
TEST(Broadcast, TheDescriptorIsReadableExactlyWhileAMessageWaits) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto sub = BroadcastSubscription::create();
  ASSERT_TRUE(sub);
  ASSERT_GE(sub->readyFd(), 0);
  auto readable = [&](int timeoutMs) {
    pollfd p{sub->readyFd(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable(0));
  ASSERT_EQ(runProbe({"KRV_COIN_MSG:1:1", "KRV_COIN_MSG:2:1"}), 0);
  for (int taken = 0; taken < 2; ++taken) {
    ASSERT_TRUE(readable(5000)) << "message " << taken;
    ASSERT_TRUE(sub->next(0)) << "readable means one waits";
  }
  EXPECT_FALSE(readable(0)) << "both taken";
  EXPECT_FALSE(sub->next(100));
}

TEST(Broadcast, ASignalWithWrongArgumentsIsIgnored) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto sub = BroadcastSubscription::create();
  ASSERT_TRUE(sub);
  platform::DebugCapture capture;
  std::string error;
  auto connection = platform::connectBus(&error);
  ASSERT_TRUE(connection) << error;
  auto object = sdbus::createObject(*connection, "/com/korvane/Broadcast");
  auto bad = object->createSignal("com.korvane.Broadcast1", KRV_COIN_MSG);
  bad << std::string("three") << 2.5;
  object->emitSignal(bad);
  auto stranger = object->createSignal("com.korvane.Broadcast1", "KRV_SOMETHING_ELSE");
  stranger << uint32_t(1) << int32_t(1);
  object->emitSignal(stranger);
  auto good = object->createSignal("com.korvane.Broadcast1", KRV_ENDPLAY_MSG);
  good << uint32_t(0) << int32_t(0);
  object->emitSignal(good);
  auto m = sub->next(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, KRV_ENDPLAY_MSG);
  EXPECT_TRUE(capture.contains("malformed arguments"));
}

TEST(BroadcastSender, RootTheOwnUserAndMembersOfTheGroupAreTrusted) {
  Nobody nobody;
  ASSERT_TRUE(nobody.found) << "the account nobody with a primary group";
  const uint32_t someone = 4000000000u;  // no such user
  struct Case {
    uint32_t uid, ownUid;
    std::string group;
    bool trusted;
  } cases[] = {
      {0, nobody.uid, kBroadcastGroup, true},
      {nobody.uid, nobody.uid, kBroadcastGroup, true},
      {nobody.uid, 0, nobody.group, true},
      {nobody.uid, 0, kBroadcastGroup, false},
      {nobody.uid, 0, "root", false},
      {nobody.uid, 0, "krv-no-such-group", false},
      {someone, 0, nobody.group, false},
      {someone, 0, kBroadcastGroup, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(broadcastSenderTrusted(c.uid, c.ownUid, c.group), c.trusted)
        << "uid " << c.uid << " for " << c.ownUid << " with group " << c.group;
}

// A process of another account sends the messages that end the game and give a coin.
TEST(Broadcast, MessagesOfAnotherAccountAreDroppedAndCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  Nobody nobody;
  ASSERT_TRUE(nobody.found);
  testkit::TestWorld world;
  testkit::PrivateBus bus(testkit::PrivateBus::Users::Any);
  ASSERT_TRUE(bus.ok());
  platform::DebugCapture capture;
  auto sub = BroadcastSubscription::create();
  ASSERT_TRUE(sub);
  ASSERT_EQ(runProbeAsNobody(nobody, {"KRV_OPCONS_MSG:0:0", "KRV_COIN_MSG:1:1"}), 0);
  ASSERT_TRUE(broadcastMessage(KRV_ENDPLAY_MSG, 0, 5));  // root's own
  auto m = sub->next(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, KRV_ENDPLAY_MSG);
  EXPECT_EQ(m->lParam, 5);
  EXPECT_TRUE(logShows(capture, "2 dropped")) << "both counted";
  EXPECT_TRUE(capture.contains("KRV_OPCONS_MSG from uid " + std::to_string(nobody.uid)));
  EXPECT_FALSE(sub->next(200)) << "nothing of nobody's got through";
}

TEST(Broadcast, AMemberOfTheTrustedGroupIsHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  Nobody nobody;
  ASSERT_TRUE(nobody.found);
  testkit::TestWorld world;
  testkit::PrivateBus bus(testkit::PrivateBus::Users::Any);
  ASSERT_TRUE(bus.ok());
  auto sub = BroadcastSubscription::create(nobody.group);
  ASSERT_TRUE(sub);
  ASSERT_EQ(runProbeAsNobody(nobody, {"KRV_COIN_MSG:1:7"}), 0);
  auto m = sub->next(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, KRV_COIN_MSG);
  EXPECT_EQ(m->lParam, 7);
}

TEST(Broadcast, UnknownMessageIsRefused) {
  testkit::TestWorld world;
  platform::DebugCapture capture;
  EXPECT_FALSE(broadcastMessage("KRV_NOT_A_MESSAGE", 0, 0));
  EXPECT_FALSE(broadcastMessage(nullptr, 0, 0));
  EXPECT_TRUE(capture.contains("unknown message"));
}

TEST(Broadcast, WithNoSubscriberTheSenderEndsAtOnce) {
  testkit::TestWorld world;
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  EXPECT_EQ(runProbe({arg(kCases[0]), arg(kCases[1])}), 0);
}

TEST(Broadcast, WithNoBusTheSenderEndsAtOnce) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  EXPECT_EQ(runProbe({arg(kCases[0])}), 0);
}

// A daemon that accepts the connection and never answers must not hold up the sender:
// broadcastMessage returns and the program still ends.
TEST(Broadcast, ABusThatNeverAnswersDoesNotHoldUpTheSender) {
  testkit::TestWorld world;
  const std::string path = testkit::testBusSocket();  // where the bus address points
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  EXPECT_EQ(runProbe({arg(kCases[0]), arg(kCases[2])}), 0);
  close(fd);
  unlink(path.c_str());
}

TEST(Broadcast, UnreachableBusIsReportedAndSendingRecoversWhenItReturns) {
  testkit::TestWorld world;
  platform::DebugCapture capture;  // no PrivateBus yet: nothing answers at the bus address
  // The first call cannot know yet; once the sender has tried, calls report the failure.
  bool refused = false;
  for (int i = 0; i < 300 && !refused; ++i) {
    refused = !broadcastMessage(KRV_VOLUME_MSG, 0, 0);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(capture.contains("the bus cannot be reached"));

  testkit::PrivateBus bus;  // the bus appears
  ASSERT_TRUE(bus.ok());
  auto sub = BroadcastSubscription::create();
  ASSERT_TRUE(sub);
  broadcastMessage(KRV_COIN_MSG, 2, 9);
  // The last refused message may still have been queued when the bus appeared.
  auto m = sub->next(5000);
  while (m && m->message == KRV_VOLUME_MSG) m = sub->next(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, KRV_COIN_MSG);
  EXPECT_EQ(m->lParam, 9);
}

TEST(Broadcast, SubscribingWithoutABusGivesNoSubscription) {
  testkit::TestWorld world;
  platform::DebugCapture capture;  // no PrivateBus: nothing answers at the bus address
  EXPECT_FALSE(BroadcastSubscription::create());
  EXPECT_TRUE(capture.contains("cannot subscribe"));
}

TEST(Broadcast, SenderKeepsWorkingWhenTheBusIsReplaced) {
  testkit::TestWorld world;
  for (int round = 0; round < 2; ++round) {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    auto sub = BroadcastSubscription::create();
    ASSERT_TRUE(sub);
    broadcastMessage(KRV_MESSAGE, 1, round);
    auto m = sub->next(5000);
    ASSERT_TRUE(m) << "round " << round;
    EXPECT_EQ(m->lParam, round);
  }
}

}  // namespace
}  // namespace krv
