// The system messages and the watchdog warning as a game receives them through
// KrvInputApi: from the real KrvInput (started by activation on a private bus, with the
// scripted test driver), without blocking, through the descriptor, as C++ callbacks, and
// never from another account.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/testing/private_bus.h"
#include "input/server/tests/bus_world.h"
#include "korvane/krv_input_api.h"
#include "korvane/krv_input_api.hpp"
#include "platform/process.h"

// sendAsNobody hands this to posix_spawn, so the probe starts with the environment the test
// process has at that moment.
extern char** environ;

namespace {

using krv::input::testing::BusWorld;
using krv::input::testing::eventually;

struct Received {
  int32_t message;
  uint32_t wParam;
  int32_t lParam;
};

// Waits on the descriptor as a game's own poll loop does, up to 5 s, then takes one
// message without blocking.
bool nextThroughFd(Received& r) {
  // The sign test must come before poll(): poll() ignores a negative descriptor and would sit out
  // the whole 5 s.
  pollfd p{KrvInputMessageFd(), POLLIN, 0};
  if (p.fd < 0 || poll(&p, 1, 5000) != 1 || !(p.revents & POLLIN)) return false;
  KrvInputMessage m;
  // There is no second try: a readable descriptor that yields no message counts as nothing
  // received.
  if (KrvInputPollMessage(&m) != 1) return false;
  r = {m.message, m.wParam, m.lParam};
  return true;
}

// The next message of kind `message` through the descriptor, skipping others.
bool expectMessage(int32_t message, uint32_t wParam, int32_t lParam) {
  Received r{};
  // Skipped messages are consumed, so expectations must follow the order of sending; a kind passed
  // over here cannot be expected later. The bound of 16 keeps a stream of other messages from
  // holding the test for ever.
  for (int i = 0; i < 16 && nextThroughFd(r); ++i) {
    if (r.message != message) continue;
    // Wrong arguments are recorded as failures, yet the result stays true: it tells only that the
    // kind arrived.
    EXPECT_EQ(r.wParam, wParam) << KrvInputMessageName(message);
    EXPECT_EQ(r.lParam, lParam) << KrvInputMessageName(message);
    return true;
  }
  ADD_FAILURE() << KrvInputMessageName(message) << " did not arrive";
  return false;
}

// A child standing in for the game's process (published as the shell's ProcessId), so
// the close request the operator console request sends reaches it, not the test.
std::unique_ptr<krv::platform::ChildProcess> publishGameProcess() {
  std::string error;
  auto game = krv::platform::ChildProcess::start({"sleep", "60"}, &error);
  // Written only when the child runs. On a failed start the caller gets null and must check it
  // before going on.
  if (game) krv::writeDword("Software\\Korvane\\Apps", "ProcessId", static_cast<uint32_t>(game->pid()));
  return game;
}

// The subscription, the connection and the kept call error belong to the process, not to a test,
// so TearDown drops them for the next one. It runs before `world` is destroyed, and ignores the
// results because a test may have closed or never opened them.
class MessagesOnBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.busOk()); }
  void TearDown() override {
    KrvInputCloseMessages();
    KrvInputDetach();
    KrvInputLastCallError();
  }
  BusWorld world;
};

TEST(InputMessages, WithoutOpeningNothingIsReceivedAndNothingBlocks) {
  KrvInputMessage m;
  EXPECT_EQ(KrvInputPollMessage(&m), KRV_ERROR);
  EXPECT_EQ(KrvInputMessageFd(), KRV_ERROR);
  EXPECT_EQ(KrvInputCloseMessages(), KRV_ERROR);
  EXPECT_EQ(KrvInputPollMessage(nullptr), KRV_ERROR);
}

// A failed open must leave no half-made subscription behind, which is why the descriptor is asked
// for afterwards.
TEST(InputMessages, WithoutABusOpeningFails) {
  krv::testkit::TestWorld w;  // no bus answers
  EXPECT_EQ(KrvInputOpenMessages(), KRV_ERROR);
  EXPECT_EQ(KrvInputMessageFd(), KRV_ERROR);
}

TEST(InputMessages, NamesAndResultTextsCoverEveryCode) {
  const std::pair<int32_t, const char*> names[] = {
      {KRV_COIN_MSG, "KRV_COIN_MSG"},     {KRV_ENDPLAY_MSG, "KRV_ENDPLAY_MSG"}, {KRV_VOLUME_MSG, "KRV_VOLUME_MSG"},
      {KRV_OPCONS_MSG, "KRV_OPCONS_MSG"}, {KRV_MESSAGE, "KRV_MESSAGE"},         {0, "unknown message"},
      {99, "unknown message"},
  };
  for (auto& [id, name] : names) EXPECT_STREQ(KrvInputMessageName(id), name) << id;
  // Only the fallback text is ruled out, so wording may change freely while a code without a text
  // fails and is printed.
  for (int32_t code : std::initializer_list<int32_t>{KRV_SUCCESS, KRV_INPUT_NOT_CONNECTED, KRV_INPUT_CALL_FAILED, KRV_INPUT_ERROR_NOT_SET_UP,
                       KRV_INPUT_ERROR_NO_DRIVER, KRV_INPUT_ERROR_POLL_TIMER, KRV_INPUT_ERROR_WATCHDOG,
                       KRV_INPUT_ERROR_DEDUCT_PLAY, KRV_INPUT_E_FAIL, KRV_INPUT_E_UNREACHABLE, KRV_INPUT_E_OUTOFMEMORY})
    EXPECT_STRNE(KrvInputResultText(code), "unknown code") << code;
  EXPECT_STREQ(KrvInputResultText(12345), "unknown code");
}

// Walks one game through coin, play, emergency stop, end of play and operator console. The steps
// build on each other: the coin pays for the play, and the emergency notice needs the play to be
// running.
TEST_F(MessagesOnBus, EveryMessageOfTheServerReachesTheGameWithItsArguments) {
  world.addGame("jet");
  // A motion platform is present (the server only compares the name), so the
  // emergency stop gives the notice during a game.
  krv::writeText(krv::kRootKey, "MotionDrv", "C:\\Korvane\\motionDrv.dll");
  // With one coin per play, the single simulated coin below is enough for KrvInputDeductPlay().
  krv::writeDword(krv::kRootKey, "CoinsPerPlay", 1);
  auto game = publishGameProcess();
  ASSERT_NE(game, nullptr);
  // Opened before attaching and before the first coin, so that no message is sent while nobody is
  // subscribed.
  ASSERT_EQ(KrvInputOpenMessages(), KRV_SUCCESS);
  ASSERT_EQ(KrvInputOpenMessages(), KRV_SUCCESS) << "opening twice keeps the subscription";
  KrvInputMessage m;
  EXPECT_EQ(KrvInputPollMessage(&m), 0) << "nothing waits, and the poll did not block";
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);

  ASSERT_EQ(KrvInputSimulateCoin(), 0);
  expectMessage(KRV_COIN_MSG, 1, 1);
  world.setBoard([](krv::input::InputState& s) { s.opSwitch[2] = 1; });  // VOLUME UP
  expectMessage(KRV_VOLUME_MSG, 0, 0);
  world.setBoard([](krv::input::InputState& s) { s.opSwitch[2] = 0; });
  ASSERT_EQ(KrvInputDeductPlay(), 0);  // GAME
  // The input is active low while the message is not: emo 0 arrives as lParam 1 (pressed), emo 1
  // as lParam 0 (released).
  world.setBoard([](krv::input::InputState& s) { s.emo = 0; });  // emergency stop pressed
  expectMessage(KRV_MESSAGE, KRV_NOTICE_EMERGENCY_STOP, 1);
  world.setBoard([](krv::input::InputState& s) { s.emo = 1; });
  expectMessage(KRV_MESSAGE, KRV_NOTICE_EMERGENCY_STOP, 0);
  ASSERT_EQ(KrvInputEndPlay(), 0);
  expectMessage(KRV_ENDPLAY_MSG, 0, 0);
  ASSERT_EQ(KrvInputSimulateOperatorSwitch(), 0);
  expectMessage(KRV_OPCONS_MSG, 0, 0);
  // The child sleeps for 60 s, so an exit within 5 s cannot be its own natural end.
  auto status = game->wait(5000);
  ASSERT_TRUE(status.has_value()) << "the close request followed the message";

  // Drained: the descriptor no longer polls readable.
  while (KrvInputPollMessage(&m) == 1) {
  }
  // A zero timeout makes poll() report the present state at once; 0 means no descriptor is ready.
  // This holds only after the loop above has emptied the queue.
  pollfd p{KrvInputMessageFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_EQ(KrvInputCloseMessages(), KRV_SUCCESS);
  EXPECT_EQ(KrvInputMessageFd(), KRV_ERROR);
}

TEST_F(MessagesOnBus, CppCallbacksRunOnTheGamesThreadForTheirMessagesOnly) {
  world.addGame("jet");
  krv::api::SystemMessages messages;
  std::vector<uint32_t> coins;
  int volumes = 0;
  const auto self = std::this_thread::get_id();
  bool sameThread = true;
  messages.on(KRV_COIN_MSG, [&](const KrvInputMessage& m) {
    coins.push_back(m.wParam);
    // Once false it stays false, so a single callback on another thread is enough to fail the
    // check at the end.
    sameThread = sameThread && std::this_thread::get_id() == self;
  });
  messages.on(KRV_VOLUME_MSG, [&](const KrvInputMessage&) { ++volumes; });
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  ASSERT_EQ(KrvInputSimulateCoin(), 0);
  ASSERT_EQ(KrvInputEndPlay(), 0);  // a message without a callback
  ASSERT_EQ(KrvInputSimulateCoin(), 0);
  int taken = 0;
  // Three messages are sent but only two have a callback, so reaching 3 requires dispatch() to
  // count the end-of-play message too. The counts add up over several rounds because the messages
  // may arrive in separate ones.
  ASSERT_TRUE(eventually([&] {
    taken += messages.dispatch();
    return coins.size() == 2 && taken >= 3;
  }));
  // The second coin also carries wParam 1, so the value is not a running total.
  EXPECT_EQ(coins, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(volumes, 0);
  EXPECT_TRUE(sameThread);
  EXPECT_GE(messages.fd(), 0);
}

TEST_F(MessagesOnBus, TruthGettersGiveTheSafeValueWhenTheCallFails) {
  krv::writeDword(krv::kRootKey, "CoinsPerPlay", 0);  // free play: a plain call says 1
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  ASSERT_EQ(KrvInputSufficientCredit(), 1);
  ASSERT_EQ(KrvInputGetMotionEnabled(), 1);
  // Both getters have just answered 1, so a 0 from here on can come only from the failed call. A
  // nonzero failure code would pass for "yes" in a game's plain if.
  world.stopBus();
  EXPECT_EQ(KrvInputSufficientCredit(), 0);
  EXPECT_NE(KrvInputLastCallError(), 0) << "the failure is kept";
  EXPECT_EQ(KrvInputGetMotionEnabled(), 0);
  EXPECT_NE(KrvInputLastCallError(), 0) << "the failure is kept";
  EXPECT_EQ(KrvInputNumCoins(), KRV_INPUT_CALL_FAILED) << "other getters still tell the failure";
}

TEST_F(MessagesOnBus, AGameThatAnswersTheWatchdogWarningKeepsRunning) {
  world.addGame("jet");
  auto game = publishGameProcess();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(KrvInputWaitWatchdogReset(20), 0) << "no warning: the time runs out";
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  // Neither expected result is -5, so a wait that never returned a warning, or an answer never
  // given, shows up in the checks below.
  int32_t warned = -5, answered = -5;
  std::thread watcher([&] {
    warned = KrvInputWaitWatchdogReset(10000);
    if (warned == 1) answered = KrvInputWatchdogProcessed();
  });
  // KrvInputWaitWatchdogReset() blocks, so it runs on its own thread and gets a head start before
  // the timer is armed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watcher waits
  ASSERT_EQ(KrvInputSetWatchdogTimerTimeout(100), 0);  // and no pulse follows
  // The watcher writes both results without a lock; they may be read only after the join.
  watcher.join();
  EXPECT_EQ(warned, 1);
  EXPECT_EQ(answered, KRV_SUCCESS);
  // Polled rather than read once, so the count may appear some time after the answer has returned.
  ASSERT_TRUE(eventually([] { return krv::readDword("Software\\Korvane\\Log\\jet", "Resets", 0) == 1u; }));
  // An empty result means the child was still running when the 300 ms ran out.
  EXPECT_FALSE(game->wait(300).has_value()) << "the answered game is not closed";
  EXPECT_EQ(krv::readDword(krv::kRootKey, "ShellState", 0) & 0x2, 0u);
  EXPECT_EQ(KrvInputNumCoins(), 0) << "still attached and connected";
  krv::platform::terminateProcess(game->pid());
  game->wait(5000);
}

TEST_F(MessagesOnBus, AGameKeyWithoutAGameRecordIsToldSoWhileTheServerClosesTheGame) {
  auto game = publishGameProcess();
  ASSERT_NE(game, nullptr);
  // The refusal is the server's own result, delivered by a call that worked, so the call error
  // below stays 0.
  EXPECT_EQ(KrvInputAttach("ghost", 0, 0), KRV_INPUT_ERROR_NOT_SET_UP);
  EXPECT_EQ(KrvInputLastCallError(), 0) << "not a failed call";
  EXPECT_STRNE(KrvInputResultText(KRV_INPUT_ERROR_NOT_SET_UP), "unknown code");
  EXPECT_EQ(krv::readDword(krv::kRootKey, "LastErrorCode", 0), 35u) << "the operator is told too";
  EXPECT_TRUE(game->wait(5000).has_value()) << "and the game is closed";
  // The same connection is used again without a detach, once the missing record exists.
  world.addGame("jet");
  EXPECT_EQ(KrvInputAttach("jet", 0, 0), KRV_SUCCESS) << "the connection serves on";
}

// Runs the broadcast probe as user nobody (not root, not in group korvane).
int sendAsNobody(const std::vector<std::string>& messages) {
  // The result is -1 when the account is missing, the spawn fails or the child dies by a signal;
  // otherwise it is the probe's exit code, since setpriv replaces itself with the probe.
  passwd* p = getpwnam("nobody");
  if (!p) return -1;
  // Changing the user and group IDs alone would leave root's supplementary groups in place, hence
  // --clear-groups. The "--" ends setpriv's own options.
  std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(p->pw_uid),
                                    "--regid=" + std::to_string(p->pw_gid), "--clear-groups", "--",
                                    KRV_BROADCAST_PROBE};
  words.insert(words.end(), messages.begin(), messages.end());
  // The pointers refer to the strings inside `words`, which must not be changed or grown until the
  // spawn is done.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InputMessages, AnotherAccountCannotFakeACoinOrEndTheGame) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  krv::testkit::TestWorld world;
  krv::testkit::PrivateBus bus(krv::testkit::PrivateBus::Users::Any);
  ASSERT_TRUE(bus.ok());
  ASSERT_EQ(KrvInputOpenMessages(), KRV_SUCCESS);
  // The probe has to succeed first: had it sent nothing, the absence of its messages would prove
  // nothing.
  ASSERT_EQ(sendAsNobody({"KRV_OPCONS_MSG:0:0", "KRV_COIN_MSG:1:1"}), 0);
  // Root's own message arrives; nobody's, sent before it, never do.
  std::string error;
  // Started after the other probe has exited, with lParam 7 as its mark. Had the earlier messages
  // been accepted, KRV_OPCONS_MSG would be first in the queue instead.
  auto rootSender = krv::platform::ChildProcess::start({KRV_BROADCAST_PROBE, "KRV_ENDPLAY_MSG:0:7"}, &error);
  ASSERT_NE(rootSender, nullptr) << error;
  rootSender->wait(20000);
  Received r{};
  ASSERT_TRUE(nextThroughFd(r));
  EXPECT_EQ(r.message, KRV_ENDPLAY_MSG);
  EXPECT_EQ(r.lParam, 7);
  KrvInputMessage m;
  EXPECT_EQ(KrvInputPollMessage(&m), 0) << "nothing of nobody's got through";
  KrvInputCloseMessages();
}

}  // namespace
