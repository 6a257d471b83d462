// The motion object on the manual clock with the recording driver: result codes and the
// last-error rule, the attach sequence and teardown, and the send rule's three tick
// times with the half-interval throttle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "common/settings.h"
#include "motion/server/tests/motion_fixture.h"
#include "motion/server/tuning_run_name.h"
#include "motion/washout/washout.h"
#include "platform/debug_out.h"

namespace krv::motion {
namespace {

using testing::MotionFixture;
using MotionObjectTest = MotionFixture;

// A vehicle pulling forward and rolling: enough for the washout model to move at once.
constexpr float kAngles[3] = {0.1f, 0.05f, 0.0f};
constexpr float kRates[3] = {0.5f, 0.2f, 0.1f};
constexpr float kAccel[3] = {4.0f, 1.0f, -9.81f};

// Passes the same inputs on each call, so two outputs can differ only through the step length and
// the state the model has built up.
void setWashout(MotionObject& m) {
  m.SetWashout(kAngles[0], kAngles[1], kAngles[2], kRates[0], kRates[1], kRates[2], kAccel[0], kAccel[1], kAccel[2]);
}

TEST_F(MotionObjectTest, InitLeavesTheGenericErrorWhichTheFirstReadClears) {
  // Reading LastError returns the code and resets it to KM_SUCCESS. Tests in this file therefore
  // read it once after the call they check; a second read would report success whatever had
  // happened.
  motion->Init();
  EXPECT_EQ(motion->LastError(), KM_ERROR);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  motion->Close();
  EXPECT_EQ(motion->LastError(), KM_ERROR);
  motion->Close();  // no longer initialised: nothing changes
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
}

TEST_F(MotionObjectTest, WashoutBeforeAttachIsNotEnabledAndSendsNothing) {
  setWashout(*motion);
  EXPECT_EQ(motion->LastError(), KM_WASHOUT_NOT_ENABLED);
  EXPECT_EQ(recorder->count(), 0);
  EXPECT_EQ(recorder->initCalls(), 0) << "no driver is bound before Attach";
}

TEST_F(MotionObjectTest, AttachStartsTheWashoutAndTheDriverAtTenMilliseconds) {
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  MotionObjectStatus s = motion->ServiceGetStatus();
  EXPECT_TRUE(s.attached);
  EXPECT_TRUE(s.washoutOn);
  EXPECT_TRUE(s.driverOpen);
  EXPECT_EQ(s.appName, "jet");
  EXPECT_EQ(recorder->initCalls(), 1);
  EXPECT_EQ(motion->playerCount(), 1u);
}

TEST_F(MotionObjectTest, TwoWashoutCallsInOneTickReportABadIntervalAndLeaveTheCommandAlone) {
  motion->Attach("jet", 0, 0);
  setWashout(*motion);
  ASSERT_EQ(motion->LastError(), KM_SUCCESS);
  // The manual clock stands still between the two calls, so the second sees an interval of 0 ms.
  // It must be rejected without a send and without touching the stored command.
  const int sends = recorder->count();
  const testing::Pose before = position();
  setWashout(*motion);
  EXPECT_EQ(motion->LastError(), KM_WASHOUT_BAD_INTERVAL);
  EXPECT_EQ(recorder->count(), sends);
  const testing::Pose after = position();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.roll, before.roll);
}

TEST_F(MotionObjectTest, TheFirstWashoutCallAfterAttachStepsThirtyThreeMilliseconds) {
  motion->Attach("jet", 0, 0);
  // If the first step used the time since Attach it would be 0.5 s long; the object uses a fixed
  // 33 ms instead.
  clock.advanceMs(500);  // however long the game took to start
  setWashout(*motion);
  ASSERT_EQ(motion->LastError(), KM_SUCCESS);
  ASSERT_EQ(recorder->count(), 1);
  const RecordedUpdate sent = recorder->last();
  // The washout functions take no instance, so the model is shared by the whole process. The
  // object has to let go of it before firstStep opens it for itself.
  motion->Detach();

  // The same first step on a fresh run, once with 0.033 s and once with 0.010 s.
  auto firstStep = [&](float dt) {
    std::array<float, 3> pos{}, ori{};
    // The run name is looked up as in the object's own setup, so both runs read the same tuning
    // file.
    EXPECT_EQ(washoutInit(tuningRunName().c_str()), kWashoutOk);
    EXPECT_EQ(washoutStep(dt, kAngles, kRates, kAccel, pos.data(), ori.data()), kWashoutOk);
    washoutClose();
    return std::make_pair(pos, ori);
  };
  auto [pos33, ori33] = firstStep(0.033f);
  auto [pos10, ori10] = firstStep(0.010f);
  for (int i = 0; i < 3; ++i) {
    // Exact equality is right here: the model's floats are only widened to double on the way to
    // the driver, and no position or effect has been added to them.
    EXPECT_EQ(sent.position[i], double(pos33[size_t(i)])) << i;
    EXPECT_EQ(sent.orientation[i], double(ori33[size_t(i)])) << i;
  }
  // This guards the test itself. If the step length made no difference, matching the 33 ms run
  // would not prove that 33 ms was used.
  EXPECT_TRUE(pos33 != pos10 || ori33 != ori10) << "the step length shows in the output";
}

TEST_F(MotionObjectTest, LaterWashoutCallsStepTheCallersFrameInterval) {
  motion->Attach("jet", 0, 0);
  setWashout(*motion);
  clock.advanceMs(20);
  setWashout(*motion);
  const RecordedUpdate sent = recorder->last();
  motion->Detach();
  std::array<float, 3> pos{}, ori{};
  ASSERT_EQ(washoutInit(tuningRunName().c_str()), kWashoutOk);
  washoutStep(0.033f, kAngles, kRates, kAccel, pos.data(), ori.data());
  // The product is written out because a literal 0.02f could differ from it in the last bit, and
  // the comparisons below are exact.
  washoutStep(float(20) * 0.001f, kAngles, kRates, kAccel, pos.data(), ori.data());  // as the object computes it
  washoutClose();
  // A roll of zero would let the loop pass by comparing zeros with zeros.
  ASSERT_NE(ori[0], 0.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent.position[i], double(pos[size_t(i)])) << i;
    EXPECT_EQ(sent.orientation[i], double(ori[size_t(i)])) << i;
  }
}

TEST_F(MotionObjectTest, PositionEveryTwentyMillisecondsSendsEveryCall) {
  motion->Attach("jet", 0, 0);
  const uint32_t start = clock.tickMs();
  for (int i = 0; i < 10; ++i) {
    motion->SetPosition(0.001f * float(i), 0, 0, 0, 0, 0);
    clock.advanceMs(20);
  }
  ASSERT_EQ(recorder->count(), 10);
  for (int i = 0; i < 10; ++i) {
    // Call i must have gone out at its own moment and with its own value: call 3 at start + 60 ms
    // with x = 0.003.
    EXPECT_EQ(recorder->at(i).tick, start + 20u * uint32_t(i));
    EXPECT_FLOAT_EQ(float(recorder->at(i).position[0]), 0.001f * float(i));
  }
}

TEST_F(MotionObjectTest, PositionAndWashoutAlternatingOneMillisecondApartSendEveryCall) {
  motion->Attach("jet", 0, 0);
  for (int i = 0; i < 10; ++i) {
    motion->SetPosition(0, 0, 0.01f, 0, 0, 0);
    // The 1 ms here and the 19 ms below keep each kind of call at a steady 20 ms. Position and
    // washout have separate tick times, so a position sent 1 ms earlier does not hold back the
    // washout call, and ten rounds give 20 sends.
    clock.advanceMs(1);
    setWashout(*motion);
    ASSERT_EQ(motion->LastError(), KM_SUCCESS);
    clock.advanceMs(19);
  }
  EXPECT_EQ(recorder->count(), 20);
}

TEST_F(MotionObjectTest, WhileAnEffectPlaysGameCallsAreHeldBackAndEffectTicksSendEveryThirtyThreeMilliseconds) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  // Sixty frames last 60 * 33 = 1980 ms, far longer than the 310 ms this test runs, so the effect
  // cannot end part way through.
  motion->LoadEffect(effectFile("long.txt", 60), &handle);
  ASSERT_EQ(handle, 0);
  const uint32_t start = clock.tickMs();
  motion->PlayEffect(handle, 0, 0);
  clock.advanceMs(10);
  motion->SetPosition(0, 0, 0.01f, 0, 0, 0);  // the washout tick time is clear: this one sends
  ASSERT_EQ(recorder->count(), 1);
  for (int frame = 0; frame < 15; ++frame) {
    clock.advanceMs(5);
    // The count is taken after the clock has moved, because effect ticks that fall due send from
    // inside advanceMs. Taken earlier, it would blame the game call for those sends.
    int before = recorder->count();
    setWashout(*motion);
    ASSERT_EQ(motion->LastError(), KM_SUCCESS);
    EXPECT_EQ(recorder->count(), before) << "washout call " << frame << " was sent";
    clock.advanceMs(15);
    before = recorder->count();
    motion->SetPosition(0, 0, 0.01f, 0, 0, 0);
    EXPECT_EQ(recorder->count(), before) << "position call " << frame << " was sent";
  }
  // Everything after the first send came from the effect's ticks.
  const std::vector<uint32_t> ticks = recorder->ticks();
  // In 310 ms the effect ticks nine times, at 33 to 297 ms. Entry 0 is the position sent at 10 ms,
  // so entry i is the effect's tick number i and must stand at start + 33 * i.
  ASSERT_GE(ticks.size(), 9u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], start + 33u * uint32_t(i)) << i;
  // The effect's frame i moves x by i + 1 inches on top of the position.
  EXPECT_NEAR(recorder->at(1).position[0], 0.0254, 1e-7);
  // The same update carries the effect's x and the game's z, which shows that the parts are added
  // and the effect does not replace the position.
  EXPECT_NEAR(recorder->at(1).position[2], 0.01, 1e-7);
}

TEST_F(MotionObjectTest, AnEffectsEndIsFollowedByOneSendWithoutIt) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("short.txt", 2), &handle);
  motion->SetPosition(0.005f, 0, 0, 0, 0, 0);
  const int before = recorder->count();
  motion->PlayEffect(handle, 0, 0);
  // 165 ms covers five intervals but only three sends are due: the two frames at 33 and 66 ms,
  // then the ending tick at 99 ms, which sends the bare position of 0.005. The last two intervals
  // must stay silent.
  clock.advanceMs(33 * 5);
  ASSERT_EQ(recorder->count(), before + 3);
  EXPECT_NEAR(recorder->at(before).position[0], 0.005 + 0.0254, 1e-7);
  EXPECT_NEAR(recorder->at(before + 1).position[0], 0.005 + 0.0508, 1e-7);
  EXPECT_NEAR(recorder->at(before + 2).position[0], 0.005, 1e-7);
  EXPECT_FALSE(motion->ServiceGetStatus().effectPlaying);
}

TEST_F(MotionObjectTest, AHandleEqualToTheEffectCountIsInvalidAndSaysSo) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("one.txt", 3), &handle);
  ASSERT_EQ(handle, 0);
  platform::DebugCapture log;
  // With one effect loaded the only valid handle is 0, so 1 and -1 are the nearest wrong values on
  // either side. Neither refusal may start anything, and the valid handle has to work afterwards.
  for (int32_t bad : {1, -1}) {
    motion->PlayEffect(bad, 0, 0);
    EXPECT_EQ(motion->LastError(), KM_INVALID_EFFECT_HANDLE) << bad;
    EXPECT_TRUE(log.contains("PlayEffect(" + std::to_string(bad) + "): KM_INVALID_EFFECT_HANDLE")) << bad;
  }
  EXPECT_FALSE(motion->ServiceGetStatus().effectPlaying);
  motion->PlayEffect(0, 0, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_TRUE(motion->ServiceGetStatus().effectPlaying);
}

TEST_F(MotionObjectTest, StopEffectWithAnyHandleStopsThePlayingEffect) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("long.txt", 60), &handle);
  motion->PlayEffect(handle, 0, 0);
  clock.advanceMs(66);
  const int sends = recorder->count();
  // No effect has the handle 57. StopEffect does not look the handle up; it stops what is playing
  // and reports success.
  motion->StopEffect(57);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_FALSE(motion->ServiceGetStatus().effectPlaying);
  ASSERT_EQ(recorder->count(), sends + 1) << "the stop sends the command without the effect";
  // No position was ever set, so without the effect the command is exactly zero.
  EXPECT_EQ(recorder->last().position[0], 0.0);
  clock.advanceMs(330);
  EXPECT_EQ(recorder->count(), sends + 1) << "no more effect ticks";
}

TEST_F(MotionObjectTest, GetRangeWithoutADriverIsZeroAndLeavesTheLastError) {
  motion->Init();
  float range = 1.0f;
  motion->GetRange(kDofZ, &range);
  EXPECT_EQ(range, 0.0f);
  // A missing output is tolerated. The KM_ERROR read next was left by Init, so its survival shows
  // that neither of the two GetRange calls changed the last error.
  motion->GetRange(kDofZ, nullptr);
  EXPECT_EQ(motion->LastError(), KM_ERROR) << "GetRange leaves the last error alone";
  motion->Attach("jet", 0, 0);
  motion->GetRange(kDofZ, &range);
  EXPECT_FLOAT_EQ(range, 0.039116f);
}

TEST_F(MotionObjectTest, AFailingDriverCloseLeavesDeviceCloseAndTheDriverUnloaded) {
  motion->Attach("jet", 0, 0);
  // The object turns the driver's failing result into KM_ERROR_DEVICE_CLOSE and still gives the
  // library up, so afterwards GetRange answers 0 as if no driver had been bound.
  recorder->setCloseResult(-5);
  motion->Detach();
  EXPECT_EQ(motion->LastError(), KM_ERROR_DEVICE_CLOSE);
  EXPECT_EQ(recorder->closeCalls(), 1);
  MotionObjectStatus s = motion->ServiceGetStatus();
  EXPECT_FALSE(s.driverOpen);
  EXPECT_EQ(s.driverFile, "") << "the library was released";
  float range = 1.0f;
  motion->GetRange(kDofZ, &range);
  EXPECT_EQ(range, 0.0f);
}

TEST_F(MotionObjectTest, AttachBindsTheConfiguredDriverWhateverItsCaseAndNeverAnotherInItsPlace) {
  std::filesystem::create_directories(world.root() + "/lib");
  for (const char* as : {"mdi_none.so", "motionDrv.so"})  // motionDrv: what a fallback would bind
    std::filesystem::copy_file(testkit::buildLibDir() + "/mdi_none.so", world.root() + "/lib/" + as);
  // Only the file name of the stored drive path matters: it is looked for in the root's lib
  // folder, without regard to case and with .DLL taken as .so.
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\MDI_NONE.DLL");
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->ServiceGetStatus().driverFile, world.root() + "/lib/mdi_none.so");
  EXPECT_TRUE(motion->ServiceGetStatus().driverOpen);
  motion->Detach();

  // No file matches this name, while motionDrv.so still lies in the same folder. Attach must
  // report the failed open and leave the driver unbound rather than pick up that file.
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\MDI_GONE.DLL");
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(motion->ServiceGetStatus().driverFile, "") << "no driver in place of the configured one";
  EXPECT_FALSE(motion->ServiceGetStatus().driverOpen);
}

TEST_F(MotionObjectTest, ADriverWithoutARequiredExportGivesDeviceOpenAndSendsComputeButUpdateNothing) {
  writeText(kRootKey, "MotionDrv", testing::recorderPath("motion_recorder_incomplete"));
  // The fixture's recorder watches the ordinary recording library, so the incomplete one needs its
  // own access object for the send count below to mean anything.
  testing::RecorderAccess incomplete("motion_recorder_incomplete");
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_ERROR_DEVICE_OPEN);
  EXPECT_FALSE(motion->ServiceGetStatus().driverOpen);
  motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
  // A missing driver is an error of Attach only. Later calls still succeed and update the command,
  // and just the send to the device falls away.
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_FLOAT_EQ(position().x, 0.01f) << "the command is still computed";
  EXPECT_EQ(incomplete.count(), 0);
  motion->Settle();  // through the unbound-driver defaults
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
}

TEST_F(MotionObjectTest, TheDriversOwnInitFailureIsTheAttachResult) {
  for (int32_t failure : {int32_t(KM_ERROR_DEVICE_OPEN), int32_t(KM_ERROR_DEVICE_INIT)}) {
    recorder->setInitResult(failure);
    // No Detach is needed between the rounds, since Attach tears down what the earlier one left.
    // The driver's code reaches LastError unchanged, and as the driver does not count as open, the
    // position below is not sent.
    motion->Attach("jet", 0, 0);
    EXPECT_EQ(motion->LastError(), failure);
    EXPECT_FALSE(motion->ServiceGetStatus().driverOpen);
    motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
    EXPECT_EQ(recorder->count(), 0);
  }
  recorder->setInitResult(KM_ERROR_DEVICE_CLOSE);  // an open driver that could not close first: still open
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_ERROR_DEVICE_CLOSE);
  EXPECT_TRUE(motion->ServiceGetStatus().driverOpen);
}

// A driver whose initMotion failed is released at once: the next Attach binds the driver
// MotionDrv names then (the operator fixed the setting or the board), not the one that
// failed, which stayed bound until the server was restarted.
TEST_F(MotionObjectTest, ADriverWhoseOpenFailedIsReleasedAndTheNextAttachBindsAfresh) {
  recorder->setInitResult(KM_ERROR_DEVICE_OPEN);
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(motion->ServiceGetStatus().driverFile, "") << "the failed driver was released";
  // The setting changes only after the first Attach has failed, so the new driver can be bound
  // only if the failed one was really let go.
  writeText(kRootKey, "MotionDrv", testing::recorderPath("motion_recorder_required_only"));
  testing::RecorderAccess other("motion_recorder_required_only");
  motion->Detach();
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  MotionObjectStatus s = motion->ServiceGetStatus();
  EXPECT_TRUE(s.driverOpen);
  EXPECT_NE(s.driverFile.find("motion_recorder_required_only"), std::string::npos) << s.driverFile;
  EXPECT_EQ(recorder->closeCalls(), 0) << "a driver that never opened is not closed";
}

TEST_F(MotionObjectTest, WithoutATuningFileTheWashoutIsOffAndTheDriverResultStands) {
  // Without this file the washout cannot start. Attach goes on to open the driver all the same, so
  // a missing tuning file costs the washout but not the positions.
  std::filesystem::remove(world.root() + "/krvmo.in");
  motion->Attach("jet", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS) << "the driver's result overwrites the washout's";
  EXPECT_FALSE(motion->ServiceGetStatus().washoutOn);
  setWashout(*motion);
  EXPECT_EQ(motion->LastError(), KM_WASHOUT_NOT_ENABLED);
  motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
  EXPECT_EQ(recorder->count(), 1) << "positions still move the platform";
}

TEST_F(MotionObjectTest, AttachEntersTheGamesFolderSoEffectFilesAreFoundBesideIt) {
  const std::string folder = world.root() + "/games/jet";
  std::filesystem::create_directories(folder);
  testkit::writeFile(folder + "/bump.txt", "0, 1, 0, 0, 0, 0, 0\n");
  // The stored drive path is mapped below the world's root, where C:\Games\jet meets the folder
  // games/jet created above.
  writeText("Software\\Korvane\\Apps\\jet", "path", "C:\\Games\\jet");
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  // A relative name is resolved against the process's current folder, so this load succeeds only
  // because Attach has moved there. The fixture moves back in TearDown, as the current folder is
  // shared by all tests in the process.
  motion->LoadEffect("bump.txt", &handle);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
}

TEST_F(MotionObjectTest, ASecondAttachStartsAfreshWithoutTheEarlierEffects) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("one.txt", 3), &handle);
  motion->PlayEffect(handle, 0, 0);
  motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
  // Attaching again without Detach closes the driver once and opens it a second time, and drops
  // the loaded effects. The old handle 0 therefore names nothing until another effect is loaded.
  motion->Attach("sub", 0, 0);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_EQ(recorder->initCalls(), 2);
  EXPECT_EQ(recorder->closeCalls(), 1);
  EXPECT_EQ(motion->effectCount(), 0u);
  EXPECT_EQ(motion->playerCount(), 1u);
  EXPECT_EQ(motion->ServiceGetStatus().appName, "sub");
  motion->PlayEffect(0, 0, 0);
  EXPECT_EQ(motion->LastError(), KM_INVALID_EFFECT_HANDLE);
  EXPECT_EQ(position().x, 0.01f) << "the command stays until the next send";
  motion->SetPosition(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(recorder->last().position[0], 0.0);
}

TEST_F(MotionObjectTest, SettleStopsWashoutAndEffectsAndSettlesTheDriver) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("long.txt", 60), &handle);
  motion->PlayEffect(handle, 0, 0);
  setWashout(*motion);
  // The gap gives the second washout call a valid interval, so the model takes a real step before
  // Settle has to bring the command back to zero.
  clock.advanceMs(20);
  setWashout(*motion);
  motion->Settle();
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_EQ(recorder->settleCalls(), 1);
  EXPECT_FALSE(motion->ServiceGetStatus().effectPlaying);
  const testing::Pose p = position();
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.roll, 0.0f);
}

TEST_F(MotionObjectTest, StopWashoutZeroesTheWashoutPartButTheModelRunsOn) {
  motion->Attach("jet", 0, 0);
  motion->SetPosition(0, 0, 0, 0.002f, 0, 0);
  clock.advanceMs(20);
  setWashout(*motion);
  // The command's roll is the position's 0.002 plus the washout's part, so any difference from
  // 0.002 shows that the washout contributes.
  ASSERT_NE(position().roll, 0.002f);
  motion->StopWashout();
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_EQ(position().roll, 0.002f);
  EXPECT_EQ(recorder->last().orientation[0], double(0.002f));
  clock.advanceMs(20);
  // The washout is cleared but not switched off: another call succeeds without a new Attach and
  // does not report KM_WASHOUT_NOT_ENABLED.
  setWashout(*motion);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_NE(position().roll, 0.002f);
}

TEST_F(MotionObjectTest, GetPositionWithAMissingOutputWritesNothing) {
  motion->Attach("jet", 0, 0);
  motion->SetPosition(0.01f, 0.01f, 0.01f, 0.1f, 0.1f, 0.1f);
  // The 7s are not part of the command. With one output missing, the other five must keep them, so
  // the call writes all six values or none.
  float x = 7, y = 7, z = 7, roll = 7, pitch = 7;
  motion->GetPosition(&x, &y, &z, &roll, &pitch, nullptr);
  EXPECT_EQ(motion->LastError(), KM_SUCCESS);
  EXPECT_EQ(x, 7.0f);
  EXPECT_EQ(pitch, 7.0f);
}

TEST_F(MotionObjectTest, ScaleIsSetOnThePlayerAndKeptAcrossAStop) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("one.txt", 3), &handle);
  motion->ScaleEffects(0.5f);
  motion->PlayEffect(handle, 0, 0);
  clock.advanceMs(33);
  // The first frame is one inch, so half of it is 0.0254 * 0.5 = 0.0127 m. The same value after
  // StopAllEffects shows that the scale was neither reset nor applied twice.
  EXPECT_NEAR(recorder->last().position[0], 0.0127, 1e-7);
  motion->StopAllEffects();
  motion->PlayEffect(handle, 0, 0);
  clock.advanceMs(33);
  EXPECT_NEAR(recorder->last().position[0], 0.0127, 1e-7) << "the scale survives the stop";
}

TEST_F(MotionObjectTest, TheEffectDirectionIsGivenInDegrees) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("one.txt", 3), &handle);
  motion->PlayEffect(handle, 180.0f, 0.0f);
  clock.advanceMs(33);
  EXPECT_NEAR(recorder->last().position[0], -0.0254, 1e-7);
  // Playing again while the effect runs starts it over. The tick after 33 ms gives the first
  // frame's 0.0254, not the second frame's 0.0508, and the new direction moves it from x to -z.
  motion->PlayEffect(handle, 0.0f, 90.0f);
  clock.advanceMs(33);
  EXPECT_NEAR(recorder->last().position[2], -0.0254, 1e-7) << "from above, x becomes -z";
}

TEST_F(MotionObjectTest, TheObjectPublishesItsProcessWhileItLives) {
  EXPECT_NE(readDword(kRootKey, "MotionProcID", 0), 0u);
  motion.reset();
  // The default of 1 tells a stored 0 from a missing value, so this passes only if the destructor
  // wrote the 0.
  EXPECT_EQ(readDword(kRootKey, "MotionProcID", 1), 0u);
}

TEST_F(MotionObjectTest, DestroyingTheObjectWhileAnEffectPlaysClosesTheDriver) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("long.txt", 60), &handle);
  motion->PlayEffect(handle, 0, 0);
  clock.advanceMs(40);
  motion.reset();
  EXPECT_EQ(recorder->closeCalls(), 1);
  const int sends = recorder->count();
  // The clock outlives the object. A timer left behind would fire in these 100 ms and call into a
  // destroyed object.
  clock.advanceMs(100);
  EXPECT_EQ(recorder->count(), sends);
}

// ------------------------------------------------------------------ send rule faults

// The washout model's own output after the given steps from a fresh start.
std::pair<std::array<float, 3>, std::array<float, 3>> washoutAfter(std::initializer_list<float> steps) {
  std::array<float, 3> pos{}, ori{};
  // The object under test must be detached before this runs, because the model's state belongs to
  // the process and not to a caller. The result is the output of the last step only.
  EXPECT_EQ(washoutInit(tuningRunName().c_str()), kWashoutOk);
  for (float dt : steps) EXPECT_EQ(washoutStep(dt, kAngles, kRates, kAccel, pos.data(), ori.data()), kWashoutOk);
  washoutClose();
  return {pos, ori};
}

TEST_F(MotionObjectTest, ARejectedWashoutStepKeepsTheLastGoodOutputForTheNextSend) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    uint32_t gapMs;  // after the good step
    float roll;      // the rejected call's roll angle
    int32_t code;
  } cases[] = {
      {"a second call in the same millisecond", 0, kAngles[0], KM_WASHOUT_BAD_INTERVAL},
      {"a NaN input", 20, nan, KM_WASHOUT_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    motion->Attach("jet", 0, 0);
    setWashout(*motion);
    ASSERT_EQ(motion->LastError(), KM_SUCCESS) << c.what;
    const RecordedUpdate good = recorder->last();
    ASSERT_NE(good.orientation[0], 0.0) << c.what;
    // The first row adds no time, so the interval itself is refused. The second allows a valid 20
    // ms, which leaves the NaN as the only reason for the rejection.
    clock.advanceMs(c.gapMs);
    motion->SetWashout(c.roll, kAngles[1], kAngles[2], kRates[0], kRates[1], kRates[2], kAccel[0], kAccel[1], kAccel[2]);
    EXPECT_EQ(motion->LastError(), c.code) << c.what;
    clock.advanceMs(20);
    // A position of zeros leaves the washout part alone in the command. Equality with the earlier
    // send then shows that the rejected step neither cleared nor spoiled the stored output.
    motion->SetPosition(0, 0, 0, 0, 0, 0);
    const RecordedUpdate next = recorder->last();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(next.position[i], good.position[i]) << c.what << " " << i;
      EXPECT_EQ(next.orientation[i], good.orientation[i]) << c.what << " " << i;
    }
    motion->Detach();
    clock.advanceMs(100);
  }
}

TEST_F(MotionObjectTest, AWashoutStepBetweenPositionCallsStepsTheTimeSinceThePreviousWashoutStep) {
  motion->Attach("jet", 0, 0);
  setWashout(*motion);  // the first step: 0.033 s
  clock.advanceMs(10);
  // This call falls between two washout steps. If it counted as a step, the next interval would be
  // 10 ms instead of 20 and the comparison with the model would fail.
  motion->SetPosition(0, 0, 0, 0, 0, 0);
  clock.advanceMs(10);
  setWashout(*motion);  // 20 ms after the previous washout step
  ASSERT_EQ(motion->LastError(), KM_SUCCESS);
  const RecordedUpdate sent = recorder->last();
  // A reset forgets the step time: the next step is the largest again.
  motion->StopWashout();
  // Only 5 ms have passed, yet the step after StopWashout is again 33 ms long.
  clock.advanceMs(5);
  setWashout(*motion);
  const RecordedUpdate afterReset = recorder->last();
  motion->Detach();

  const float twenty = float(20) * 0.001f;  // as the object computes it
  auto [pos, ori] = washoutAfter({0.033f, twenty});
  // The third step follows the first two within one run, because StopWashout forgets the step time
  // but does not restart the model. A fresh run of a single 0.033 s step would not describe the
  // same state.
  auto [pos2, ori2] = washoutAfter({0.033f, twenty, 0.033f});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent.position[i], double(pos[size_t(i)])) << i;
    EXPECT_EQ(sent.orientation[i], double(ori[size_t(i)])) << i;
    EXPECT_EQ(afterReset.position[i], double(pos2[size_t(i)])) << i;
    EXPECT_EQ(afterReset.orientation[i], double(ori2[size_t(i)])) << i;
  }
}

TEST_F(MotionObjectTest, AfterAnEffectEndsByItselfAlternatingCallsAFewMillisecondsApartSendAgain) {
  motion->Attach("jet", 0, 0);
  int32_t handle = -1;
  motion->LoadEffect(effectFile("short.txt", 3), &handle);
  motion->PlayEffect(handle, 0, 0);
  // A game alternating position and washout 5 ms apart, every 20 ms, through the
  // effect's end (about 130 ms) and on.
  int sentAfterEnd = 0, callsAfterEnd = 0;
  for (int frame = 0; frame < 20; ++frame) {
    for (bool washout : {false, true}) {
      const int before = recorder->count();
      // Whether the effect has ended is read before the call, and the clock moves only after the
      // sends are counted. An effect tick can therefore never be counted as a send of the game's
      // call.
      const bool ended = !motion->ServiceGetStatus().effectPlaying;
      if (washout) setWashout(*motion);
      else motion->SetPosition(0, 0, 0.01f, 0, 0, 0);
      if (ended) {
        ++callsAfterEnd;
        sentAfterEnd += recorder->count() - before;
      }
      clock.advanceMs(washout ? 15 : 5);
    }
  }
  // The effect ends at 132 ms and the rounds run to 400 ms. Rounds 7 to 19 start at 140 ms or
  // later, which gives 13 * 2 = 26 calls, so the lower bound leaves some room.
  ASSERT_GE(callsAfterEnd, 20);
  EXPECT_EQ(sentAfterEnd, callsAfterEnd) << "every call sends once the effect has ended";
}

TEST_F(MotionObjectTest, APositionWithANaNOrInfiniteValueIsRefusedAndNeverSent) {
  motion->Attach("jet", 0, 0);
  motion->SetPosition(0.01f, 0, 0, 0, 0, 0);
  const int sends = recorder->count();
  const float inf = std::numeric_limits<float>::infinity();
  for (int slot = 0; slot < 6; ++slot)
    for (float bad : {std::nanf(""), inf, -inf}) {
      // The other slots hold a valid x of 0.02, different from the accepted 0.01. If a refused
      // call stored even its good values, the check of position().x after the loop would see it.
      float v[6] = {0.02f, 0, 0, 0, 0, 0};
      v[slot] = bad;
      // A normal frame gap before each attempt means a missing send is due to the refusal and not
      // to calls following each other too closely.
      clock.advanceMs(20);
      motion->SetPosition(v[0], v[1], v[2], v[3], v[4], v[5]);
      EXPECT_EQ(motion->LastError(), KM_ERROR) << slot << " " << bad;
    }
  EXPECT_EQ(recorder->count(), sends);
  EXPECT_EQ(position().x, 0.01f);
  clock.advanceMs(20);
  motion->SetPosition(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(recorder->last().position[0], 0.0) << "the stored position was not the refused one";
}

}  // namespace
}  // namespace krv::motion
