// The real KrvInput, started by bus activation on a private bus, with the scripted test
// driver: a game-like client attaches, sees coins become credits, deducts a play and
// detaches; KRV_SHUTDOWN ends the server.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>

#include "common/broadcast.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/events.h"
#include "platform/process.h"

namespace krv::input {
namespace {

using testing::BusWorld;
using testing::eventually;

// The price is written before the client exists, because the client's use of the bus starts the
// server and the server reads its settings at start.
TEST(InputBus, GameAttachesSeesCoinsBecomeCreditsDeductsAPlayAndDetaches) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  writeDword(kRootKey, "CoinsPerPlay", 2);
  // Subscribed before the coins drop, so their broadcast cannot be missed.
  auto coins = BroadcastSubscription::create();
  ASSERT_NE(coins, nullptr);

  InputClient game;
  game.Attach("jet", 0, 0);
  EXPECT_EQ(game.GetNumCoins(), 0);
  EXPECT_EQ(game.GetSufficientCredit(), 0);
  EXPECT_NE(readDword(kRootKey, "InputProcID", 0), 0u) << "activation started the server";

  // The server sees the new count only at a later poll, hence the wait. Two coins at two per play
  // make one play, so sufficient credit goes from 0 to 1.
  w.setBoard([](InputState& s) { s.coinCount[0] = 2; });
  ASSERT_TRUE(eventually([&] { return game.GetNumCoins() == 2; }));
  EXPECT_EQ(game.GetSufficientCredit(), 1);

  bool sawCoin = false;
  // Other broadcasts may come first, so the loop skips them and gives up after 20 tries.
  for (int i = 0; i < 20 && !sawCoin; ++i) {
    auto m = coins->next(250);
    if (m && m->message == KRV_COIN_MSG) {
      EXPECT_EQ(m->wParam, 1u);
      EXPECT_EQ(m->lParam, 2);
      sawCoin = true;
    }
  }
  EXPECT_TRUE(sawCoin);

  // The play costs both coins, 2 - 2 = 0, and counts one game for jet. numCoin1 still reads 2
  // because it counts coins taken in, not credit left.
  game.DeductPlay();
  EXPECT_EQ(game.GetLastError(), 0);
  EXPECT_EQ(game.GetNumCoins(), 0);
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\jet", "Games", 0), 1u);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "numCoin1", 0), 2u);
  game.Detach();
  // A refused deduction is reported through GetLastError; the call itself does not throw, or the
  // test would end here.
  game.DeductPlay();
  EXPECT_EQ(game.GetLastError(), kErrorDeductPlay);
}

// Under systemd (Type=notify) the server says READY=1 once it serves its name, and
// STOPPING=1 when it ends. The test stands in for the service manager: a datagram socket
// named by NOTIFY_SOCKET.
TEST(InputBus, TellsTheServiceManagerWhenItIsReadyAndWhenItStops) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  const std::string socketPath = w.world().path("notify");
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating null into the fixed-size sun_path.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  // Bound before the fork, so the server's first datagram already has a receiver.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const std::string server = testkit::buildBinDir() + "/KrvInput";
  // The server is forked here instead of being activated by the bus, so it gets NOTIFY_SOCKET and
  // is a child that waitpid can collect. The variable is set in the child alone, leaving the
  // test's own environment unchanged.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // One recv takes one whole datagram, so READY=1 and STATUS= must arrive in the same message to
  // pass below. Timeouts and errors become text that shows up in the failure output.
  auto nextMessage = [&](int timeoutMs) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::string("(nothing)");
    char buffer[512];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string("(recv failed)");
  };
  const std::string ready = nextMessage(30000);
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  EXPECT_NE(ready.find("STATUS=serving com.korvane.Input"), std::string::npos) << ready;
  InputClient client;
  EXPECT_EQ(client.GetNumCoins(), 0) << "the server answers once it said it was ready";
  ::kill(pid, SIGTERM);
  const std::string stopping = nextMessage(30000);
  EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit with status 0 shows that the server handled SIGTERM and ended in order; a
  // process killed by the signal would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(sock);
}

// Indexes 3 and -1 lie just outside the valid axes 0 to 2, one on each side. The last call shows
// that the server still answers after refusing them, and that axis 0 reports a maximum of 255
// without having been set.
TEST(InputBus, AxisIndexOutsideTheRangeComesBackAsAnExceptionWithTheCode) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  try {
    client.SetJoyRange(3, 0, 255);
    FAIL() << "no exception";
  } catch (const CallError& e) {
    EXPECT_EQ(e.code(), kResultFail);
  }
  int32_t min = 0, max = 0;
  EXPECT_THROW(client.GetJoyRange(-1, min, max), CallError);
  client.GetJoyRange(0, min, max);
  EXPECT_EQ(max, 255);
}

TEST(InputBus, ButtonsAndSwitchesOfTheDriverReachTheClient) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  w.setBoard([](InputState& s) {
    s.button[0] = 1;
    s.opSwitch[kOpSwitchVolUp] = 1;
  });
  EXPECT_TRUE(eventually([&] {
    // The emergency stop bit reads 1 in its normal state, so it belongs to the expected word
    // although the test never sets it. Comparing the whole word also catches stray bits.
    return client.GetJoyInfo().buttons == ((1u << 0) | (1u << KRVOP_EMO) | (1u << KRVOP_VOLUP));
  }));
  bool bound = false;
  EXPECT_NE(client.ServiceGetDriverInfo(&bound).find("in_test"), std::string::npos);
  EXPECT_TRUE(bound);
}

TEST(InputBus, OperatorSwitchClosesTheGameProcessTheShellPublished) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  std::string error;
  auto gameProcess = platform::ChildProcess::start({"/bin/sleep", "30"}, &error);
  ASSERT_NE(gameProcess, nullptr) << error;
  // The published process is the sleep child, while the caller of Attach is the test itself. The
  // server must prefer the published id; closing the caller would send SIGTERM to the test.
  writeDword("Software\\Korvane\\Apps", "ProcessId", static_cast<uint32_t>(gameProcess->pid()));
  auto messages = BroadcastSubscription::create();
  ASSERT_NE(messages, nullptr);
  InputClient game;
  game.Attach("jet", 0, 0);
  game.SimulateOperatorSwitch();
  auto exit = gameProcess->wait(5000);
  // Ends a child that ignored the request before the assertion leaves the test.
  if (!exit) platform::terminateProcess(gameProcess->pid());
  ASSERT_TRUE(exit.has_value()) << "the game was not asked to close";
  // Death by a signal is reported as 128 plus its number, so SIGTERM gives 143.
  EXPECT_EQ(*exit, 128 + 15) << "SIGTERM";
  bool sawOpCons = false;
  for (int i = 0; i < 20 && !sawOpCons; ++i) {
    auto m = messages->next(250);
    sawOpCons = m && m->message == KRV_OPCONS_MSG;
  }
  EXPECT_TRUE(sawOpCons);
  EXPECT_EQ(readDword(kRootKey, "RunOpCons", 0), 1u);
  // An empty game key shows that closing the game also cleared the attachment.
  EXPECT_EQ(game.ServiceGetAttach(), "");
}

TEST(InputBus, WithoutAShellProcessIdTheProcessThatAttachedIsClosed) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.addGame("jet");
  InputClient console;
  std::string marker = w.world().path("attached");
  std::string error;
  auto game = platform::ChildProcess::start({KRV_GAME_STUB, "jet", marker}, &error);
  ASSERT_NE(game, nullptr) << error;
  // The stub creates the marker only after Attach has returned, so from here on the server knows
  // which process attached. The request then comes from another client, which shows that the
  // attached process is closed and not the one asking.
  ASSERT_TRUE(eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
  console.SimulateOperatorSwitch();
  auto exit = game->wait(5000);
  if (!exit) platform::terminateProcess(game->pid());
  ASSERT_TRUE(exit.has_value()) << "the game was not asked to close";
  EXPECT_EQ(*exit, 128 + 15) << "SIGTERM";
}

// The console sets raw mode and is killed (SIGKILL, a crash): the server sees its client
// leave the bus and restores normal mode at once, so coins are credited again. Another
// client leaving changes nothing.
TEST(InputBus, RawModeEndsWhenTheClientThatSetItLeavesTheBus) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient service;
  ASSERT_EQ(service.ServiceGetJoyCalibrationMode(), 1);
  const std::string marker = w.world().path("raw.marker");
  std::string error;
  auto console = platform::ChildProcess::start({KRV_GAME_STUB, "--raw", marker}, &error);
  ASSERT_NE(console, nullptr) << error;
  // The marker appears once the stub's raw mode call has returned, so the mode can be read without
  // a race.
  ASSERT_TRUE(eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
  EXPECT_EQ(service.ServiceGetJoyCalibrationMode(), 0) << "raw mode, as the console set it";
  {
    // The call makes this client a real user of the server before the end of the block destroys
    // it.
    InputClient passerBy;
    passerBy.GetNumCoins();
  }
  // Here the wait is meant to run out: the mode must stay 0 for the whole 300 ms.
  EXPECT_FALSE(eventually([&] { return service.ServiceGetJoyCalibrationMode() != 0; }, 300))
      << "another client leaving keeps raw mode";

  // The stub cannot catch this signal, so it has no chance to restore the mode itself; the exit
  // code is 128 + 9 = 137.
  ASSERT_TRUE(platform::terminateProcess(console->pid()));
  EXPECT_EQ(console->wait(5000), 128 + 9);
  EXPECT_TRUE(eventually([&] { return service.ServiceGetJoyCalibrationMode() == 1; }))
      << "the console's death restores normal mode";
  service.SimulateCoin();
  EXPECT_EQ(service.GetNumCoins(), 1) << "a coin is credited again";
}

TEST(InputBus, ShutdownEventEndsTheServer) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  // Any call would do: it makes sure the server is running and has published its process id before
  // that is read.
  client.SimulateCoin();
  int pid = static_cast<int>(readDword(kRootKey, "InputProcID", 0));
  ASSERT_GT(pid, 0);
  // Manual reset keeps the event set until it is reset below, so the server finds it whenever it
  // looks.
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_NE(shutdown, nullptr);
  shutdown->set();
  // The default of 1 keeps a missing value from passing as cleared.
  EXPECT_TRUE(eventually([] { return readDword(kRootKey, "InputProcID", 1) == 0; }));
  EXPECT_TRUE(eventually([&] { return !platform::processAlive(pid); }));
  shutdown->reset();
}

TEST(InputBus, ClientWithoutABusGetsTheUnreachableCode) {
  testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
  try {
    // Construction sits inside the try as well, so the code is checked whether connecting or the
    // first call fails.
    InputClient client;
    client.GetNumCoins();
    ADD_FAILURE() << "no exception";
  } catch (const CallError& e) {
    EXPECT_EQ(e.code(), kResultUnreachable);
  }
}

}  // namespace
}  // namespace krv::input
