// KrvMotionApi as a game uses it: without a connection, and against the real KrvMotion
// (started by activation on a private bus) with the recording motion driver. The proxy
// attaches the server as the cabinet's start-up procedure does, and looks at its side.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "clientapi/testing/alarm_timer.h"
#include "clientapi/testing/exported_symbols.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "korvane/krv_motion_api.h"
#include "korvane/krv_motion_api.hpp"
#include "motion/client/motion_client.h"
#include "motion/server/tests/bus_world.h"

namespace {

using krv::motion::MotionClient;
using krv::motion::testing::MotionBusWorld;
using krv::motion::testing::eventually;

// The world is a member, so it outlives TearDown: the library closes its connection while the
// private bus is still there. A failed ASSERT in SetUp skips the case's body, but TearDown still
// runs.
class MotionApiOnBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.busOk()); }
  // Every case leaves the library unconnected, so cases may also run in one process.
  void TearDown() override {
    KrvMotionClose();
    KrvMotionLastCallError();
  }
  // The server attached for the game, as the start-up procedure does, and the game connected.
  void attachedAndConnected(MotionClient& launcher) {
    // The attach comes before the game's Init because motion calls fail with
    // KRV_MOTION_E_NOT_ATTACHED until the server is attached. The last check also reads away the
    // KM_ERROR that Init leaves, so a later KrvMotionGetLastError in a case tells only of that
    // case's own calls. A failed ASSERT returns from this helper only, not from the case.
    launcher.Attach("jet", 0, 0);
    ASSERT_EQ(launcher.GetLastError(), KM_SUCCESS);
    ASSERT_EQ(KrvMotionInit(), 1);
    ASSERT_EQ(KrvMotionGetLastError(), KM_ERROR);
  }
  MotionBusWorld world;
};

// Kills a server while a call waits for its answer: stopped, it cannot answer before it dies.
class KillDuringCall {
 public:
  // The stop comes first, then the thread with the delayed kill, so the constructor returns with
  // the server frozen and the caller has about 300 ms to get its call under way. SIGKILL also ends
  // a stopped process, so no SIGCONT is needed.
  explicit KillDuringCall(int pid) : pid_(pid) {
    EXPECT_EQ(krv::testkit::signalOwnProcess(pid, SIGSTOP), 0) << "the server of this test's own bus";
    killer_ = std::thread([pid] {
      // The call must be waiting before the kill. One made after the death would start a fresh
      // server and succeed.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      krv::testkit::signalOwnProcess(pid, SIGKILL);
    });
  }
  // Joining means the kill has been sent once the object's scope ends, so the callers put it in a
  // block of its own and check the aftermath behind that block.
  ~KillDuringCall() { killer_.join(); }

 private:
  int pid_;
  std::thread killer_;
};

TEST(MotionApi, ExportsExactlyTheGameFunctions) {
  krv::testkit::TestWorld w;
  std::vector<std::string> expected = {
      "KrvMotionClose", "KrvMotionDisableTimer", "KrvMotionEnableTimer", "KrvMotionGetInterval",
      "KrvMotionGetLastError", "KrvMotionGetLimits", "KrvMotionGetPosition", "KrvMotionInit",
      "KrvMotionLastCallError", "KrvMotionLoadEffect", "KrvMotionPlayEffect", "KrvMotionSetInterval",
      "KrvMotionSetPositionParams", "KrvMotionSetWashoutParams", "KrvMotionSettle", "KrvMotionUpdate",
      "_KrvMotionUpdateActuators",
  };
  // exportedSymbols returns its names sorted, so the expected list is sorted the same way and may
  // be written in any order. Both a missing and an additional export fail the comparison, as does
  // an nm that cannot run, which gives an empty list.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(krv::clientapi::testing::exportedSymbols(KRV_NM, KRV_MOTION_API_LIBRARY, w.dir()), expected);
}

TEST(MotionApi, WithoutAConnectionForwardingFunctionsGiveMinusOneAndTheRestZero) {
  float v[3] = {0, 0, 0};
  float x, y, z, r, p, yw;
  // The 0 confirms that no connection was left open by an earlier case in the same process, which
  // the checks below depend on.
  EXPECT_EQ(KrvMotionClose(), 0);
  EXPECT_EQ(KrvMotionSetWashoutParams(v, v, v), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSetPositionParams(v, v), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionGetPosition(&x, &y, &z, &r, &p, &yw), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionGetLastError(), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSettle(), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionLoadEffect("bump.txt"), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionPlayEffect(0, 0, 0), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionLastCallError(), 0) << "no call was made";
}

TEST(MotionApi, DoNothingFunctionsReturnZeroWhateverTheyAreGiven) {
  // 77 and the numbers in limits are markers: finding them unchanged at the end shows that the
  // getters return 0 without writing to their output.
  int32_t interval = 77;
  float limits[6] = {1, 2, 3, 4, 5, 6};
  // The second round would show a result that depends on an earlier call, such as enabling a timer
  // twice.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(KrvMotionEnableTimer(33), 0);
    EXPECT_EQ(KrvMotionEnableTimer(-1), 0);
    EXPECT_EQ(KrvMotionDisableTimer(), 0);
    EXPECT_EQ(KrvMotionGetInterval(&interval), 0);
    EXPECT_EQ(KrvMotionGetInterval(nullptr), 0);
    EXPECT_EQ(KrvMotionSetInterval(0), 0);
    EXPECT_EQ(KrvMotionGetLimits(limits), 0);
    EXPECT_EQ(KrvMotionGetLimits(nullptr), 0);
    EXPECT_EQ(KrvMotionUpdate(), 0);
    EXPECT_EQ(_KrvMotionUpdateActuators(), 0);
  }
  EXPECT_EQ(interval, 77);
  EXPECT_EQ(limits[0], 1);
}

TEST(MotionApi, WithoutABusInitStaysUnconnectedAndTellsWhy) {
  krv::testkit::TestWorld w;  // no PrivateBus: nothing answers at the bus address
  EXPECT_EQ(KrvMotionInit(), 0);
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_UNREACHABLE);
  // A failed Init must leave nothing half open, so a forwarding call is refused just as if Init
  // had never been called.
  EXPECT_EQ(KrvMotionSettle(), KRV_MOTION_NOT_CONNECTED);
}

TEST_F(MotionApiOnBus, InitConnectsLastErrorIsTheInitCodeOnceAndCloseTwiceGivesOneThenZero) {
  EXPECT_EQ(krv::readDword(krv::kRootKey, "MotionProcID", 0), 0u);
  EXPECT_EQ(KrvMotionInit(), 1);
  EXPECT_NE(krv::readDword(krv::kRootKey, "MotionProcID", 0), 0u) << "the server was started";
  // Reading the code resets it: the first read gives what Init left, the second KM_SUCCESS. That
  // is why the second Init can be checked below: had it been repeated on the server, KM_ERROR
  // would be back.
  EXPECT_EQ(KrvMotionGetLastError(), KM_ERROR);
  EXPECT_EQ(KrvMotionGetLastError(), KM_SUCCESS);
  EXPECT_EQ(KrvMotionInit(), 1) << "connected already";
  EXPECT_EQ(KrvMotionGetLastError(), KM_SUCCESS) << "nothing was repeated";
  EXPECT_EQ(KrvMotionClose(), 1);
  EXPECT_EQ(KrvMotionClose(), 0);
  EXPECT_EQ(KrvMotionSettle(), KRV_MOTION_NOT_CONNECTED);
}

TEST_F(MotionApiOnBus, AMissingArrayReturnsMinusOneAndCallsNothing) {
  MotionClient launcher;
  attachedAndConnected(launcher);
  float v[3] = {0.1f, 0.2f, 0.3f};
  // Taken after the attach, so that anything the attach itself sent is already in the number
  // compared at the end.
  const uint32_t sends = launcher.ServiceGetCommand().sends;
  // Each call leaves out just one pointer and passes valid ones for the rest, so every argument's
  // check is proved by itself.
  EXPECT_EQ(KrvMotionSetWashoutParams(nullptr, v, v), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSetWashoutParams(v, nullptr, v), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSetWashoutParams(v, v, nullptr), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSetPositionParams(nullptr, v), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionSetPositionParams(v, nullptr), KRV_MOTION_NOT_CONNECTED);
  float x, y, z, r, p;
  EXPECT_EQ(KrvMotionGetPosition(&x, &y, &z, &r, &p, nullptr), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(KrvMotionLoadEffect(nullptr), KRV_MOTION_NOT_CONNECTED);
  EXPECT_EQ(launcher.ServiceGetCommand().sends, sends) << "nothing reached the driver";
  EXPECT_EQ(KrvMotionGetLastError(), KM_SUCCESS) << "nothing reached the server";
}

TEST_F(MotionApiOnBus, VehicleMotionPositionsAndEffectsReachTheDriver) {
  MotionClient launcher;
  attachedAndConnected(launcher);
  float angles[3] = {0, 0, 0}, rates[3] = {0, 0, 0}, accelerations[3] = {4.0f, 0, 0};
  EXPECT_EQ(KrvMotionSetWashoutParams(angles, rates, accelerations), 0);
  EXPECT_EQ(KrvMotionGetLastError(), KM_SUCCESS) << "the washout model runs";
  // Updates reach the recording driver from another process some time after the call returns, so
  // the case polls for them instead of looking once.
  ASSERT_TRUE(eventually([&] { return !world.updates().empty(); }));

  float position[3] = {0.01f, 0, 0}, orientation[3] = {0, 0, 0.05f};
  EXPECT_EQ(KrvMotionSetPositionParams(position, orientation), 0);
  float x = 0, y = 0, z = 0, roll = 0, pitch = 0, yaw = 0;
  EXPECT_EQ(KrvMotionGetPosition(&x, &y, &z, &roll, &pitch, &yaw), 0);
  krv::motion::MotionCommandState command = launcher.ServiceGetCommand();
  // GetPosition's six outputs follow the order of the command array: x is element 0 and yaw
  // element 5.
  EXPECT_FLOAT_EQ(x, float(command.command[0]));
  EXPECT_FLOAT_EQ(yaw, float(command.command[5]));
  // The washout's share is not known exactly, so a yaw from 0.03 to 0.07 passes for the 0.05 that
  // was set.
  EXPECT_NEAR(yaw, 0.05, 0.02) << "the position adds to a small washout yaw";

  krv::testkit::writeFile(world.world().path("bump.txt"), "0, 0, 0, 2, 0, 0, 0\n1, 0, 0, 4, 0, 0, 0\n");
  krv::testkit::writeFile(world.world().path("empty.txt"), "no frames here\n");
  // The byte 0xff cannot occur in UTF-8. Here the call itself fails and the reason is in
  // KrvMotionLastCallError. For the file without frames below, the server answers -1 and the
  // reason is in KrvMotionGetLastError.
  EXPECT_EQ(KrvMotionLoadEffect("bad\xff.txt"), KRV_MOTION_CALL_FAILED) << "a name that is not UTF-8";
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_FAIL);
  EXPECT_EQ(KrvMotionLoadEffect(world.world().path("empty.txt").c_str()), -1);
  EXPECT_EQ(KrvMotionGetLastError(), KM_INVALID_EFFECT_DATA);
  int32_t bump = KrvMotionLoadEffect(world.world().path("bump.txt").c_str());
  EXPECT_EQ(bump, 1 << 16) << "the first effect of the first server start";
  // bump + 1 is 65537, a handle that no load returned. The result is still 0 because the call was
  // delivered; only the server's last error shows the refusal.
  EXPECT_EQ(KrvMotionPlayEffect(bump + 1, 0, 0), 0);
  EXPECT_EQ(KrvMotionGetLastError(), KM_INVALID_EFFECT_HANDLE);
  EXPECT_EQ(KrvMotionPlayEffect(bump, 0, 0), 0);
  // The second frame lifts the platform by 4 inches on top of the command.
  ASSERT_TRUE(eventually([&] {
    // All recorded updates are searched, not just the newest, since the effect may be past its
    // peak when the poll looks. 4 inches are 0.1016 m, just over the 0.1 limit, while the first
    // frame's 2 inches (0.0508 m) would not reach it alone.
    for (auto& u : world.updates())
      if (u.pose[2] > 0.1) return true;
    return false;
  }));
  EXPECT_EQ(KrvMotionSettle(), 0);
  ASSERT_TRUE(eventually([&] {
    for (auto& c : world.calls())
      if (c.what == "settle") return true;
    return false;
  }));
}

// Without the start-up procedure's attach nothing moves: the game is told by its first
// motion call (and once on standard error, see AttachmentWatch) instead of 0 and a still platform, and sees
// a late attach.
TEST_F(MotionApiOnBus, AGameWhoseMotionObjectIsNotAttachedGetsAnErrorFromItsFirstMotionCall) {
  ASSERT_EQ(KrvMotionInit(), 1) << "connected all the same";
  float angles[3] = {0, 0, 0}, rates[3] = {0, 0, 0}, accelerations[3] = {4.0f, 0, 0};
  float position[3] = {0.01f, 0, 0}, orientation[3] = {0, 0, 0};
  EXPECT_EQ(KrvMotionSetWashoutParams(angles, rates, accelerations), KRV_MOTION_CALL_FAILED);
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_NOT_ATTACHED);
  EXPECT_EQ(KrvMotionGetLastError(), KM_WASHOUT_NOT_ENABLED) << "the call reached the server";
  EXPECT_EQ(KrvMotionSetPositionParams(position, orientation), KRV_MOTION_CALL_FAILED);
  EXPECT_EQ(KrvMotionPlayEffect(0, 0, 0), KRV_MOTION_CALL_FAILED);
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_NOT_ATTACHED);
  EXPECT_EQ(KrvMotionSettle(), 0) << "settling needs no attachment";

  MotionClient launcher;
  launcher.Attach("jet", 0, 0);
  // The call is repeated because the library notices an attach only when it checks again. Once it
  // has, the next motion call succeeds at once, without polling.
  ASSERT_TRUE(eventually([&] { return KrvMotionSetWashoutParams(angles, rates, accelerations) == 0; }))
      << "the attach is seen within the recheck interval";
  EXPECT_EQ(KrvMotionSetPositionParams(position, orientation), 0);
}

TEST_F(MotionApiOnBus, ServerKilledDuringACallGivesTheFailureResultAndTheCode) {
  MotionClient launcher;
  attachedAndConnected(launcher);
  const int pid = int(krv::readDword(krv::kRootKey, "MotionProcID", 0));
  ASSERT_GT(pid, 0);
  float v[3] = {0, 0, 0};
  {
    KillDuringCall kill(pid);
    EXPECT_EQ(KrvMotionSetWashoutParams(v, v, v), KRV_MOTION_CALL_FAILED);
  }
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_UNREACHABLE);
  try {
    // The connection names the service: this call starts a fresh server.
    EXPECT_EQ(krv::api::motionCall(KrvMotionSettle), 0);
  } catch (const krv::api::MotionCallError& e) {
    ADD_FAILURE() << e.what();
  }
  const int second = int(krv::readDword(krv::kRootKey, "MotionProcID", 0));
  ASSERT_GT(second, 0);
  // A different process id proves that the Settle call was answered by a new server and not by the
  // one that was killed.
  ASSERT_NE(second, pid);
  {
    KillDuringCall kill(second);
    EXPECT_EQ(KrvMotionGetLastError(), -1) << "a failed LastError call reads as -1";
  }
  // The -1 alone does not say what went wrong, so the reason is read separately.
  EXPECT_EQ(KrvMotionLastCallError(), KRV_MOTION_E_UNREACHABLE);
  EXPECT_EQ(KrvMotionGetLastError(), KM_SUCCESS) << "a fresh server";
  // This must be read after the GetLastError call above, because that call is what starts the
  // third server.
  const int third = int(krv::readDword(krv::kRootKey, "MotionProcID", 0));
  ASSERT_NE(third, second);
  {
    KillDuringCall kill(third);
    try {
      krv::api::motionCall(KrvMotionSettle);
      ADD_FAILURE() << "no exception";
    } catch (const krv::api::MotionCallError& e) {
      EXPECT_EQ(e.code(), KRV_MOTION_E_UNREACHABLE);
    }
  }
}

// A game's 1 ms frame timer interrupts the waits for replies again and again (its
// handler with or without SA_RESTART): every call still gets its reply.
class MotionApiUnderATimer : public MotionApiOnBus, public ::testing::WithParamInterface<bool> {};

TEST_P(MotionApiUnderATimer, ACallInterruptedByASignalWaitsForItsReply) {
  MotionClient launcher;
  attachedAndConnected(launcher);
  constexpr int kCalls = 3000;
  constexpr int kConnections = 100;
  int failedConnections = 0, failedReads = 0, failedMoves = 0;
  {
    // The timer lives only in this block: its destructor stops the signals and restores the
    // previous handler before the totals are checked.
    krv::clientapi::testing::AlarmTimer timer(GetParam());
    // A game that closes and initialises again opens a new connection each time.
    for (int i = 0; i < kConnections; ++i) {
      // Each comparison adds 1 when it fails, so the loops count failures and report one total
      // instead of a message per call. Every Init must succeed for the next Close to return 1.
      failedConnections += KrvMotionClose() != 1;
      failedConnections += KrvMotionInit() != 1;
    }
    float x, y, z, roll, pitch, yaw;
    const float zero[3] = {0, 0, 0};
    for (int i = 0; i < kCalls; ++i) {
      failedReads += KrvMotionGetPosition(&x, &y, &z, &roll, &pitch, &yaw) != 0;
      // Every tenth round also moves: with i from 0 to 2999 that makes 300 calls, the kCalls / 10
      // named in the message below.
      if (i % 10 == 0) failedMoves += KrvMotionSetPositionParams(zero, zero) != 0;
    }
    // Guards against an empty pass: without signals arriving, the calls would succeed and prove
    // nothing about interruption.
    EXPECT_GT(timer.count(), 100) << "the timer ran during the calls";
  }
  EXPECT_EQ(failedConnections, 0) << "of " << kConnections << " Close and Init pairs";
  EXPECT_EQ(failedReads, 0) << "of " << kCalls << " GetPosition calls";
  EXPECT_EQ(failedMoves, 0) << "of " << kCalls / 10 << " SetPositionParams calls";
  EXPECT_EQ(KrvMotionLastCallError(), 0);
}

// Bool() runs the case with false and with true. The value goes to AlarmTimer, where true installs
// the handler with SA_RESTART, hence the suffixes.
INSTANTIATE_TEST_SUITE_P(Handler, MotionApiUnderATimer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Restarting" : "Interrupting"; });

// A stopped server fails the call with the timeout code once the call's bound has passed.
TEST_F(MotionApiOnBus, AHungServerGivesTheTimeoutCode) {
  MotionClient game;
  game.Init();
  const int pid = int(krv::readDword(krv::kRootKey, "MotionProcID", 0));
  ASSERT_GT(pid, 0);
  // Set after Init, so the short bound does not apply to starting the server.
  game.setCallTimeout(std::chrono::milliseconds(300));
  ASSERT_EQ(krv::testkit::signalOwnProcess(pid, SIGSTOP), 0) << "the server of this test's own bus";
  // Stays 0 if the call does not throw, which then fails the comparison with the timeout code.
  int32_t code = 0;
  try {
    game.GetLastError();
  } catch (const krv::motion::CallError& e) {
    code = e.code();
  }
  // The server is resumed before the checks, so it is running again whatever they find, and the
  // last call can be answered.
  krv::testkit::signalOwnProcess(pid, SIGCONT);
  EXPECT_EQ(code, KRV_MOTION_E_TIMEOUT);
  EXPECT_NO_THROW(game.GetLastError()) << "the server answers again once it runs";
}

}  // namespace
