// KrvInputApi as a game uses it: without a connection, and against the real KrvInput
// (started by activation on a private bus, with the scripted test driver). The proxy
// looks at the server's side of each call.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "clientapi/testing/alarm_timer.h"
#include "clientapi/testing/exported_symbols.h"
#include "common/error_record.h"
#include "common/settings.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "korvane/krv_input_api.h"
#include "korvane/krv_input_api.hpp"
#include "platform/process.h"

namespace {

using krv::input::InputClient;
using krv::input::testing::BusWorld;
using krv::input::testing::eventually;

// Every case leaves the library unconnected, so cases may also run in one process.
class InputApiOnBus : public ::testing::Test {
 protected:
  // When this assertion fails GoogleTest skips the test body but still runs TearDown.
  void SetUp() override { ASSERT_TRUE(world.busOk()); }
  // Detach goes first because it can fail and store a code itself; reading the call error
  // afterwards clears that too, so the next case starts at 0.
  void TearDown() override {
    KrvInputDetach();
    KrvInputLastCallError();
  }
  // As a member it outlives TearDown, so the closing Detach still finds the bus.
  BusWorld world;
};

TEST(InputApi, ExportsExactlyTheGameFunctions) {
  krv::testkit::TestWorld w;
  std::vector<std::string> expected = {
      "KrvInputAttach", "KrvInputCoinsPerPlay", "KrvInputDeductPlay", "KrvInputDetach",
      "KrvInputDisableWatchdog", "KrvInputEnableWatchdog", "KrvInputEndPlay", "KrvInputGetCoinMode",
      "KrvInputGetCoinType", "KrvInputGetJoyInfo", "KrvInputGetMotionEnabled", "KrvInputGetVolume",
      "KrvInputGetVolumeMode", "KrvInputLastCallError", "KrvInputLastError", "KrvInputMotionTutorial",
      "KrvInputNumCoins", "KrvInputPulseWatchdog", "KrvInputSetCoinMode", "KrvInputSetJoyRange",
      "KrvInputSetStatParam", "KrvInputSetVolumeMode", "KrvInputSetWatchdogTimerTimeout",
      "KrvInputSimulateCoin", "KrvInputSimulateMotionSwitch", "KrvInputSimulateOperatorSwitch",
      "KrvInputStartPlay", "KrvInputSufficientCredit",
      // system messages, the watchdog warning, result texts
      "KrvInputCloseMessages", "KrvInputMessageFd", "KrvInputMessageName", "KrvInputOpenMessages",
      "KrvInputPollMessage", "KrvInputResultText", "KrvInputWaitWatchdogReset", "KrvInputWatchdogProcessed",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(krv::clientapi::testing::exportedSymbols(KRV_NM, KRV_INPUT_API_LIBRARY, w.dir()), expected);
}

TEST(InputApi, EveryFunctionReturnsMinusOneWithoutAConnection) {
  KrvInputJoyBlock block;
  char a[8], b[8];
  int32_t results[] = {
      KrvInputNumCoins(), KrvInputDetach(), KrvInputLastError(), KrvInputCoinsPerPlay(),
      KrvInputDeductPlay(), KrvInputGetCoinMode(), KrvInputSetCoinMode(1),
      KrvInputGetCoinType(), KrvInputStartPlay(), KrvInputEndPlay(), KrvInputEnableWatchdog(),
      KrvInputDisableWatchdog(), KrvInputPulseWatchdog(), KrvInputSetWatchdogTimerTimeout(500),
      KrvInputGetJoyInfo(&block), KrvInputSetJoyRange(0, 0, 10),
      KrvInputGetVolumeMode(), KrvInputSetVolumeMode(0), KrvInputGetVolume(), KrvInputSetStatParam(1),
      KrvInputSimulateCoin(), KrvInputSimulateMotionSwitch(1), KrvInputSimulateOperatorSwitch(),
      KrvInputMotionTutorial(a, b, sizeof a),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], KRV_INPUT_NOT_CONNECTED) << "function " << i;
  // The getters a game reads as truth values give their safe value instead.
  EXPECT_EQ(KrvInputSufficientCredit(), 0);
  EXPECT_EQ(KrvInputGetMotionEnabled(), 0);
  EXPECT_EQ(KrvInputLastCallError(), 0) << "no call was made";
}

TEST(InputApi, WithoutABusAttachFailsAndTellsWhy) {
  krv::testkit::TestWorld w;  // no PrivateBus: nothing answers at the bus address
  EXPECT_EQ(KrvInputAttach("jet", 0, 0), KRV_INPUT_NOT_CONNECTED);
  // Reading the code also clears it, so the code checked in the handler below must come from the
  // second attempt.
  EXPECT_EQ(KrvInputLastCallError(), KRV_INPUT_E_UNREACHABLE);
  // The failed Attach left no half-made connection behind.
  EXPECT_EQ(KrvInputNumCoins(), KRV_INPUT_NOT_CONNECTED);
  try {
    krv::api::inputAttach("jet");
    ADD_FAILURE() << "no exception";
  } catch (const krv::api::InputCallError& e) {
    EXPECT_EQ(e.code(), KRV_INPUT_E_UNREACHABLE);
  }
}

TEST_F(InputApiOnBus, AttachWithAnEmptyNameConnectsWithoutAttaching) {
  // No server may be running yet; otherwise the non-zero id after Attach would not prove that
  // Attach started it.
  EXPECT_EQ(krv::readDword(krv::kRootKey, "InputProcID", 0), 0u);
  EXPECT_EQ(KrvInputAttach("", 0, 0), 0);
  EXPECT_NE(krv::readDword(krv::kRootKey, "InputProcID", 0), 0u) << "the server was started";
  EXPECT_EQ(KrvInputNumCoins(), 0);
  // A null name is treated like an empty one, here on the connection that is already held.
  EXPECT_EQ(KrvInputAttach(nullptr, 0, 0), 0);
  // An Attach with an empty game key would have failed its setup and written error 35.
  EXPECT_EQ(krv::getError(nullptr), 0u);
  // A second client of the same server, used to see which game the server itself holds.
  InputClient service;
  EXPECT_EQ(service.ServiceGetAttach(), "");
}

TEST_F(InputApiOnBus, AttachAnnouncesTheGameAndDetachEndsIt) {
  world.addGame("jet");
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  InputClient service;
  EXPECT_EQ(service.ServiceGetAttach(), "jet") << "and the service call detached it";
  // Reading the name above also cleared it in the server. Without this second Attach, the empty
  // name expected after Detach would prove nothing.
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0) << "attaching again on the held connection";
  EXPECT_EQ(KrvInputDetach(), 0);
  EXPECT_EQ(service.ServiceGetAttach(), "") << "Detach reached the server";
  // Detach drops the connection as well as the game, which is why a repeated Detach reports -1
  // too.
  EXPECT_EQ(KrvInputNumCoins(), KRV_INPUT_NOT_CONNECTED);
  EXPECT_EQ(KrvInputDetach(), KRV_INPUT_NOT_CONNECTED);
}

TEST_F(InputApiOnBus, AGameKeyThatIsNotUtf8IsAFailedCallNotACrash) {
  // Connecting first separates the two failures: the bad key then fails as a call, not as a
  // missing connection.
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  // The byte 0xFF cannot occur in UTF-8 text.
  EXPECT_EQ(KrvInputAttach("bad\xff", 0, 0), KRV_INPUT_CALL_FAILED);
  EXPECT_EQ(KrvInputLastCallError(), KRV_INPUT_E_FAIL);
  EXPECT_EQ(KrvInputNumCoins(), 0) << "the connection is still good";
}

TEST_F(InputApiOnBus, CoinsBecomeCreditAndAPlayIsPaid) {
  world.addGame("jet");
  // Written before Attach, and so before the server is started.
  krv::writeDword(krv::kRootKey, "CoinsPerPlay", 2);
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  EXPECT_EQ(KrvInputCoinsPerPlay(), 2);
  EXPECT_EQ(KrvInputSufficientCredit(), 0);
  world.setBoard([](krv::input::InputState& s) { s.coinCount[0] = 3; });
  // The server picks up the board's coins in its own time, so the count is polled instead of read
  // once.
  ASSERT_TRUE(eventually([] { return KrvInputNumCoins() == 3; }));
  EXPECT_EQ(KrvInputSufficientCredit(), 1);
  EXPECT_EQ(KrvInputDeductPlay(), 0);
  EXPECT_EQ(KrvInputLastError(), 0);
  // Three coins less the price of two leave one, which is too few for the second play below.
  EXPECT_EQ(KrvInputNumCoins(), 1);
  // The return value only says that the call went through; the refusal itself is read with
  // KrvInputLastError.
  EXPECT_EQ(KrvInputDeductPlay(), 0) << "a refusal is not a failed call";
  EXPECT_EQ(KrvInputLastError(), KRV_INPUT_ERROR_DEDUCT_PLAY);
  EXPECT_EQ(KrvInputLastError(), 0) << "reading cleared it";
}

TEST_F(InputApiOnBus, JoystickBlockHoldsTheRawReadingAndOnlyButtonsZeroToFourteen) {
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  InputClient service;
  service.ServiceSetJoyCalibrationMode(0);  // raw values; TEST does nothing in raw mode
  // Buttons 14 and 15 lie on either side of the block's limit, and TEST stands for the operator
  // switches, which must not show up as buttons.
  world.setBoard([](krv::input::InputState& s) {
    s.numButtons = 16;
    s.axis[0] = 10;
    s.axis[1] = 20;
    s.axis[2] = 30;
    s.pov = 9000;
    s.button[0] = 1;
    s.button[14] = 1;
    s.button[15] = 1;
    s.opSwitch[krv::input::kOpSwitchTest] = 1;
  });
  // Axes, buttons and switch are set in one step, so x reaching 10 serves as the sign that the
  // rest has arrived.
  ASSERT_TRUE(eventually([&] { return service.GetJoyInfo().x == 10; }));
  // The server does report button 15 and TEST (bit 20), so their absence from the block below is
  // the library's doing.
  EXPECT_EQ(service.GetJoyInfo().buttons, (1u << 0) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 20));

  KrvInputJoyBlock block;
  // The filler is neither 0 nor 0x80, so a byte the call fails to write shows up in the loop
  // below.
  std::memset(&block, 0xAA, sizeof block);
  ASSERT_EQ(KrvInputGetJoyInfo(&block), 0);
  EXPECT_EQ(block.x, 10);
  EXPECT_EQ(block.y, 20);
  EXPECT_EQ(block.throttle, 30);
  EXPECT_EQ(block.pov, 9000u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  for (int i = 0; i < 80; ++i) {
    // Skips the fields checked above: bytes 0 to 11 hold the three axes and 32 to 35 the hat.
    // Buttons start at byte 48, so button 14 is byte 62, and byte 63 must stay 0 although button
    // 15 is pressed.
    if (i < 12 || i == 32 || i == 33 || i == 34 || i == 35) continue;
    uint8_t want = (i == 48 || i == 48 + 14) ? 0x80 : 0;
    EXPECT_EQ(bytes[i], want) << "byte " << i;
  }
  // A null block shares the result of a missing connection, even while connected.
  EXPECT_EQ(KrvInputGetJoyInfo(nullptr), KRV_INPUT_NOT_CONNECTED);
  service.ServiceSetJoyCalibrationMode(1);
}

TEST_F(InputApiOnBus, RefusedAxisGivesTheFailureResultAndTheCodeOnce) {
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  EXPECT_EQ(KrvInputSetJoyRange(3, 0, 255), KRV_INPUT_CALL_FAILED);
  EXPECT_EQ(KrvInputLastCallError(), KRV_INPUT_E_FAIL);
  EXPECT_EQ(KrvInputLastCallError(), 0);
  EXPECT_EQ(KrvInputSetJoyRange(KRVJOY_X, -100, 100), 0);
  // Reading the range through another client shows that it reached the server and was not just
  // kept in the library.
  InputClient service;
  int32_t min = 0, max = 0;
  service.GetJoyRange(KRVJOY_X, min, max);
  EXPECT_EQ(min, -100);
  EXPECT_EQ(max, 100);
  try {
    krv::api::inputCall(KrvInputSetJoyRange, 3, 0, 255);
    ADD_FAILURE() << "no exception";
  } catch (const krv::api::InputCallError& e) {
    EXPECT_EQ(e.code(), KRV_INPUT_E_FAIL);
  }
  // Results other than the failure value pass through the wrapper without an exception.
  EXPECT_EQ(krv::api::inputCall(KrvInputGetVolumeMode), KRVVOL_GAME);
}

TEST_F(InputApiOnBus, MotionTutorialEmptiesBothBuffersAndRefusesBadArguments) {
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  // Old text in both buffers makes it visible that the call really empties them.
  char enable[16] = "stale", disable[16] = "stale";
  EXPECT_EQ(KrvInputMotionTutorial(enable, disable, sizeof enable), 0);
  EXPECT_STREQ(enable, "");
  EXPECT_STREQ(disable, "");
  std::strcpy(enable, "kept");
  EXPECT_EQ(KrvInputMotionTutorial(enable, nullptr, sizeof enable), KRV_INPUT_NOT_CONNECTED);
  EXPECT_EQ(KrvInputMotionTutorial(nullptr, disable, sizeof disable), KRV_INPUT_NOT_CONNECTED);
  // Both pointers are good here, so the size of 0 alone causes the refusal.
  EXPECT_EQ(KrvInputMotionTutorial(enable, disable, 0), KRV_INPUT_NOT_CONNECTED);
  EXPECT_STREQ(enable, "kept") << "a refused call writes nothing";
}

TEST_F(InputApiOnBus, ServerKilledDuringACallGivesTheFailureResultAndTheNextServerServes) {
  ASSERT_EQ(KrvInputAttach("", 0, 0), 0);
  int pid = static_cast<int>(krv::readDword(krv::kRootKey, "InputProcID", 0));
  ASSERT_GT(pid, 0);
  // Stopped, the server holds the call unanswered until it is killed.
  ASSERT_EQ(krv::testkit::signalOwnProcess(pid, SIGSTOP), 0) << "the server of this test's own bus";
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    krv::testkit::signalOwnProcess(pid, SIGKILL);
  });
  int32_t during = KrvInputNumCoins();
  killer.join();
  EXPECT_EQ(during, KRV_INPUT_CALL_FAILED);
  EXPECT_EQ(KrvInputLastCallError(), KRV_INPUT_E_UNREACHABLE);
  // The connection names the service, so the next call starts a fresh server.
  EXPECT_EQ(KrvInputNumCoins(), 0);
  EXPECT_NE(krv::readDword(krv::kRootKey, "InputProcID", 0), static_cast<uint32_t>(pid));
}

// The input server a game attached to is killed (a crash, SIGKILL) and another takes its
// place. The game's library attaches the game to the new server with what the game had
// set before any of its calls reaches it, so a paid play is taken (and charged once),
// and the game's watchdog still guards it. Before, the new server did not know the game:
// game state UNDEFINED, DeductPlay refused, a watchdog never armed.
TEST_F(InputApiOnBus, AGameIsAttachedAgainToAServerStartedInPlaceOfTheOneItAttachedTo) {
  world.addGame("jet");
  krv::writeDword(krv::kRootKey, "CoinsPerPlay", 1);
  std::string error;
  auto game = krv::platform::ChildProcess::start({"sleep", "60"}, &error);  // the process TEST or a reset closes
  ASSERT_TRUE(game) << error;
  krv::writeDword("Software\\Korvane\\Apps", "ProcessId", static_cast<uint32_t>(game->pid()));
  auto killServer = [] {
    const int pid = static_cast<int>(krv::readDword(krv::kRootKey, "InputProcID", 0));
    EXPECT_EQ(krv::testkit::signalOwnProcess(pid, SIGKILL), 0) << "the server of this test's own bus";
    EXPECT_TRUE(eventually([pid] { return !krv::platform::processAlive(pid); }));
    return pid;
  };

  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  ASSERT_EQ(KrvInputSetJoyRange(KRVJOY_X, -100, 100), 0);
  ASSERT_EQ(KrvInputSetVolumeMode(KRVVOL_ATTRACT), 0);
  ASSERT_EQ(KrvInputSetStatParam(0x5), 0);
  const int first = killServer();

  // Killed in attract; the next server is started by someone else's call.
  InputClient service;
  service.SimulateCoin();
  EXPECT_NE(krv::readDword(krv::kRootKey, "InputProcID", 0), static_cast<uint32_t>(first));
  EXPECT_EQ(service.ServiceGetGameState(), 0) << "the new server starts without a game";
  EXPECT_EQ(KrvInputDeductPlay(), 0);
  EXPECT_EQ(KrvInputLastError(), 0) << "the play was refused";
  EXPECT_EQ(KrvInputNumCoins(), 0) << "the play costs one coin, once";
  EXPECT_EQ(krv::readDword("Software\\Korvane\\Log\\jet", "Games", 0), 1u);
  EXPECT_EQ(service.ServiceGetGameState(), 3) << "GAME: the new server knows the game";
  EXPECT_EQ(service.GetVolumeMode(), KRVVOL_ATTRACT);
  int32_t min = 0, max = 0;
  service.GetJoyRange(KRVJOY_X, min, max);
  EXPECT_EQ(min, -100);
  EXPECT_EQ(max, 100);

  // Killed in a play with the watchdog armed; the game's own next call starts the next
  // server. The game then stops pulsing: the new server's watchdog closes it.
  ASSERT_EQ(KrvInputStartPlay(), 0);
  ASSERT_EQ(KrvInputSetVolumeMode(KRVVOL_GAME), 0);
  ASSERT_EQ(KrvInputSetWatchdogTimerTimeout(300), 0);
  killServer();
  EXPECT_EQ(KrvInputPulseWatchdog(), 0);
  EXPECT_EQ(KrvInputLastCallError(), 0);
  std::optional<int> code = game->wait(10000);
  ASSERT_TRUE(code.has_value()) << "the new server's watchdog did not close the game";
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_EQ(krv::readDword("Software\\Korvane\\Log\\jet", "Resets", 0), 1u);
}

// A game's 1 ms frame timer interrupts the waits for replies again and again (its
// handler with or without SA_RESTART): every call still gets its reply, and each
// DeductPlay takes exactly one play.
class InputApiUnderATimer : public InputApiOnBus, public ::testing::WithParamInterface<bool> {};

TEST_P(InputApiUnderATimer, ACallInterruptedByASignalWaitsForItsReplyAndDeductPlayChargesOnce) {
  world.addGame("jet");
  krv::writeDword(krv::kRootKey, "CoinsPerPlay", 1);
  ASSERT_EQ(KrvInputAttach("jet", 0, 0), 0);
  constexpr int kCoins = 150, kReads = 3000;
  constexpr int kConnections = 200;
  int failedConnections = 0, failedCoins = 0, failedReads = 0, failedDeducts = 0, wrongCharges = 0;
  {
    krv::clientapi::testing::AlarmTimer timer(GetParam());
    // A game that detaches and attaches again opens a new connection each time.
    for (int i = 0; i < kConnections; ++i) {
      failedConnections += KrvInputDetach() != 0;
      failedConnections += KrvInputAttach("jet", 0, 0) != 0;
    }
    for (int i = 0; i < kCoins; ++i) failedCoins += KrvInputSimulateCoin() != 0;
    for (int i = 0; i < kReads; ++i) failedReads += KrvInputNumCoins() != kCoins;
    for (int i = 0; i < kCoins; ++i) {
      failedDeducts += KrvInputDeductPlay() != 0;
      wrongCharges += KrvInputNumCoins() != kCoins - i - 1;
    }
    EXPECT_GT(timer.count(), 100) << "the timer ran during the calls";
  }
  EXPECT_EQ(failedConnections, 0) << "of " << kConnections << " Detach and Attach pairs";
  EXPECT_EQ(failedCoins, 0) << "of " << kCoins << " SimulateCoin calls";
  EXPECT_EQ(failedReads, 0) << "of " << kReads << " NumCoins calls";
  EXPECT_EQ(failedDeducts, 0) << "of " << kCoins << " DeductPlay calls";
  EXPECT_EQ(wrongCharges, 0) << "DeductPlay calls that did not take exactly one play";
  EXPECT_EQ(KrvInputLastError(), 0) << "no DeductPlay was refused";
  EXPECT_EQ(KrvInputLastCallError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Handler, InputApiUnderATimer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Restarting" : "Interrupting"; });

// A server that stops answering (stopped here with SIGSTOP) fails the call with the
// timeout code once the call's bound has passed, instead of holding the game.
TEST(InputApi, AHungServerGivesTheTimeoutCodeWithinTheCallBound) {
  krv::input::testing::BusWorld world;
  ASSERT_TRUE(world.busOk());
  std::string error;
  auto server = krv::platform::ChildProcess::start({KRV_INPUT_SERVER}, &error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(eventually([] { return krv::readDword(krv::kRootKey, "InputProcID", 0) != 0; }));
  InputClient game;
  EXPECT_EQ(game.callTimeout(), std::chrono::milliseconds(2000)) << "the documented default";
  game.GetNumCoins();
  game.setCallTimeout(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  int32_t code = 0;
  try {
    game.GetNumCoins();
  } catch (const krv::input::CallError& e) {
    code = e.code();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  kill(server->pid(), SIGCONT);
  EXPECT_EQ(code, KRV_INPUT_E_TIMEOUT);
  EXPECT_LT(waited, std::chrono::seconds(5)) << "not the bus's own 25 s";
  EXPECT_EQ(game.GetNumCoins(), 0) << "the server answers again once it runs";
  kill(server->pid(), SIGTERM);
  EXPECT_TRUE(server->wait(10000).has_value());
}

}  // namespace
