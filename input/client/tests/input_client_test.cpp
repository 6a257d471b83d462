// The proxy's calibration, tutorial and ping calls against the real KrvInput with the
// scripted test driver (raw axis range 0..255).
#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include "common/settings.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"

namespace krv::input {
namespace {

using testing::BusWorld;

// Settings key where the saved calibration is looked up, with value names built from the axis
// number, such as axis0max.
constexpr const char* kJoyStick = "Software\\Korvane\\JoyStick";

// Each row goes through errorCode and then throwCallError, so the returned code and the thrown one
// must agree. The rows cover a leading hex code, a text without one, the time-out, several bus
// failures and an unrelated bus error.
TEST(InputClient, AnErrorReplyCarriesTheServersCodeOrTheBussOwn) {
  struct Case {
    const char* name;
    const char* message;
    int32_t code;
  } cases[] = {
      {kFailureErrorName, "80070057 bad axis", static_cast<int32_t>(0x80070057u)},
      {kFailureErrorName, "no code here", kResultFail},
      {"com.korvane.Error.CallTimedOut", "no reply within 2000 ms", kResultTimeout},
      {"org.freedesktop.DBus.Error.ServiceUnknown", "", kResultUnreachable},
      {"org.freedesktop.DBus.Error.NoReply", "", kResultUnreachable},
      {"org.freedesktop.DBus.Error.Spawn.ChildExited", "", kResultUnreachable},
      {"org.freedesktop.DBus.Error.Spawn.PermissionsInvalid", "", kResultUnreachable},
      {"org.freedesktop.DBus.Error.UnknownMethod", "", kResultFail},
  };
  for (const Case& c : cases) {
    sdbus::Error reply(c.name, c.message);
    EXPECT_EQ(errorCode(reply), c.code) << c.name << " " << c.message;
    try {
      // Declared noreturn, so the try block needs no failure line after this call; an exception of
      // another type would escape and fail the test.
      throwCallError(reply);
    } catch (const CallError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.errorName(), c.name);
      EXPECT_STREQ(e.what(), *c.message ? c.message : c.name) << "an empty text gives the name";
    }
  }
}

TEST(InputClient, PingStartsTheServerWithoutCallingAnOperation) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  // Still 0 after the client is constructed, which shows that the constructor alone does not start
  // the server.
  EXPECT_EQ(readDword(kRootKey, "InputProcID", 0), 0u);
  client.Ping();
  EXPECT_NE(readDword(kRootKey, "InputProcID", 0), 0u);
}

// The steps build on each other: the range set here is widened by ServiceCalibrate, and the
// widened one is saved.
TEST(InputClient, CalibrationIsReadSetWidenedAndSavedThroughTheServer) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  AxisCalibration c = client.ServiceGetCalibration(KRVJOY_X);
  EXPECT_EQ(c.min, 0);
  EXPECT_EQ(c.max, 255);
  // The middle of 0..255, rounded down.
  EXPECT_EQ(c.center, 127);

  client.ServiceSetCalibration(KRVJOY_X, {10, 200, 100});
  c = client.ServiceGetCalibration(KRVJOY_X);
  EXPECT_EQ(c.min, 10);
  EXPECT_EQ(c.max, 200);
  EXPECT_EQ(c.center, 100);

  // 250 widens the range to 10..250 and lies in the upper saturation zone: full output.
  EXPECT_EQ(client.ServiceCalibrate(KRVJOY_X, 250), 255);
  // ServiceCalibrate does more than compute: the raw value 250 lay above the maximum of 200 and
  // moved it, which is why 250 and not 200 is saved below.
  EXPECT_EQ(client.ServiceGetCalibration(KRVJOY_X).max, 250);
  // The centre of the dead zone maps to the middle of the output range 0..255.
  EXPECT_EQ(client.ServiceCalibrate(KRVJOY_X, 100), 127);

  // The 0 is the default handed to readDword, so it stands for a value that is absent. Setting and
  // widening have so far changed only the server's working calibration.
  EXPECT_EQ(readDword(kJoyStick, "axis0max", 0), 0u) << "nothing stored before the save";
  client.ServiceSaveCalibration();
  EXPECT_EQ(readDword(kJoyStick, "axis0min", 0), 10u);
  EXPECT_EQ(readDword(kJoyStick, "axis0max", 0), 250u);
  EXPECT_EQ(readDword(kJoyStick, "axis0ctr", 0), 100u);
}

TEST(InputClient, CalibrationOfAnAxisOutsideTheRangeIsRefusedWithTheCode) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  // One index below the axes and one above them, so both ends of the server's check are exercised.
  for (int32_t axis : {-1, 3}) {
    try {
      client.ServiceGetCalibration(axis);
      // Without this line a call that wrongly succeeded would pass unnoticed, since the code is
      // checked only in the catch block.
      ADD_FAILURE() << "no exception for axis " << axis;
    } catch (const CallError& e) {
      EXPECT_EQ(e.code(), kResultFail);
    }
    EXPECT_THROW(client.ServiceCalibrate(axis, 5), CallError);
    EXPECT_THROW(client.ServiceSetCalibration(axis, {0, 10, 5}), CallError);
  }
  // Had a refused {0, 10, 5} landed on this axis, its maximum would now be 10.
  EXPECT_EQ(client.ServiceGetCalibration(KRVJOY_Y).max, 255) << "nothing changed";
}

TEST(InputClient, MotionTutorialGivesTwoEmptyTexts) {
  BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  // Non-empty at the start, so the empty results prove that the reply overwrote them.
  std::string enable = "old", disable = "old";
  client.MotionTutorial(enable, disable);
  EXPECT_EQ(enable, "");
  EXPECT_EQ(disable, "");
}

}  // namespace
}  // namespace krv::input
