// The driver binding as the server and the console use it: MotionDrv mapped to this
// machine without regard to case, the fallback library only without the setting, the
// four required and three optional entry points.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace krv::motion {
namespace {

namespace fs = std::filesystem;

// Puts a build-tree plug-in into the world's <root>/lib under another name.
void install(const testkit::TestWorld& world, const std::string& plugin, const std::string& as) {
  // The overload without an error code throws when the plug-in was not built or the lib folder is
  // missing, so a bad setup fails the test here and not later as a puzzling bind result.
  // Overwriting lets a name be installed over a file that is already there.
  fs::copy_file(testkit::buildLibDir() + "/" + plugin + ".so", world.root() + "/lib/" + as + ".so",
                fs::copy_options::overwrite_existing);
}

TEST(MotionDriverBinding, StoredDrivePathIsMappedIntoTheRootsLibraryFolder) {
  testkit::TestWorld world;
  install(world, "motion_recorder", "platformdrv");
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\platformdrv.dll");
  MotionDriverBinding b;
  ASSERT_TRUE(b.bind());
  // The recorder is installed under a name of its own, so this path can only come from the stored
  // setting: drive and folder give way to <root>/lib, and .dll becomes .so.
  EXPECT_EQ(b.path(), world.root() + "/lib/platformdrv.so");
  EXPECT_TRUE(b.hasSettleMotion() && b.hasFeedbackActuators() && b.hasGetMotionRange());
  EXPECT_FALSE(b.isNullDriver());
  // An unbound binding or a missing export would give 0.0, so a nonzero range shows that the call
  // reached the loaded library.
  EXPECT_DOUBLE_EQ(b.getMotionRange(2), 0.039116);
}

TEST(MotionDriverBinding, WithoutTheSettingTheDefaultMotionDrvInTheRootIsBound) {
  testkit::TestWorld world;
  install(world, "motion_recorder", "motionDrv");
  MotionDriverBinding b;
  ASSERT_TRUE(b.bind());
  // A true bind() is not enough here, since the library search could also have supplied a
  // motionDrv; the full path tells the two apart.
  EXPECT_EQ(b.path(), world.root() + "/lib/motionDrv.so");
}

TEST(MotionDriverBinding, AStoredNameInAnotherCaseBindsTheInstalledFileOfThatName) {
  // The forms vary the case of the file, of the folder as well, and of a bare name without a
  // folder. Each pass builds a new world, so the error record checked at the end belongs to that
  // pass.
  for (const char* stored : {"C:\\Korvane\\MDI_NONE.DLL", "C:\\KORVANE\\Mdi_None.Dll", "MDI_NONE.DLL"}) {
    testkit::TestWorld world;
    install(world, "motion_recorder", "mdi_none");
    install(world, "motion_recorder", "motionDrv");  // what a fallback would bind
    writeText(kRootKey, "MotionDrv", stored);
    MotionDriverBinding b;
    ASSERT_TRUE(b.bind()) << stored;
    EXPECT_EQ(b.path(), world.root() + "/lib/mdi_none.so") << stored;
    // The file is really a copy of the recorder, so the answer follows from the name of the loaded
    // file and not from what the library does.
    EXPECT_TRUE(b.isNullDriver()) << stored;
    EXPECT_EQ(getError(nullptr), 0u) << stored;
  }
}

TEST(MotionDriverBinding, AConfiguredDriverThatCannotBeLoadedBindsNothingAndLeavesAnErrorRecord) {
  struct Case {
    const char* what;
    const char* stored;
    const char* file;  // installed under the stored name, with these bytes ("" = none)
  } cases[] = {
      {"a missing file", "C:\\Korvane\\nothere.dll", ""},
      {"a file that is no library", "C:\\Korvane\\mdi_broken.dll", "not a library"},
  };
  for (const Case& c : cases) {
    testkit::TestWorld world;
    install(world, "motion_recorder", "motionDrv");  // a fallback that would bind
    // The target name is fixed and matches the only case that has bytes; another case with bytes
    // needs a stored name that maps to this same file.
    if (*c.file) testkit::writeFile(world.root() + "/lib/mdi_broken.so", c.file);
    writeText(kRootKey, "MotionDrv", c.stored);
    // The capture has to exist before bind() runs, because the check below looks for a load
    // attempt in the lines logged during the call.
    platform::DebugCapture log;
    MotionDriverBinding b;
    EXPECT_FALSE(b.bind()) << c.what;
    EXPECT_FALSE(b.bound()) << c.what;
    EXPECT_FALSE(log.contains("motionDrv.so")) << c.what << ": another driver was tried";
    std::string message;
    EXPECT_EQ(getError(&message), kErrorFlagError) << c.what;
    // The record carries the name as it was stored, backslashes included, not the mapped local
    // path.
    EXPECT_NE(message.find(c.stored), std::string::npos) << c.what << ": " << message;
    double command[6] = {};
    EXPECT_EQ(b.updateActuators(command), KM_ERROR_DEVICE_OPEN) << c.what;
  }
}

TEST(MotionDriverBinding, WithoutTheSettingAMissingDefaultFallsBackToTheLibrarySearch) {
  testkit::TestWorld world;  // nothing in <root>/lib: the search finds the build tree's motionDrv
  MotionDriverBinding b;
  ASSERT_TRUE(b.bind());
  EXPECT_EQ(platform::libraryBaseName(b.path()), "motionDrv");
  // The base name alone would also match a copy in the root, so this rules that folder out and
  // leaves the search as the source.
  EXPECT_NE(b.path(), world.root() + "/lib/motionDrv.so");
  EXPECT_EQ(getError(nullptr), 0u);
}

TEST(MotionDriverBinding, ALibraryWithoutARequiredExportIsReleasedAndNotReplaced) {
  testkit::TestWorld world;
  install(world, "motion_recorder", "motionDrv");  // a fallback that would bind
  // A local path into the build tree is stored, so this library is bound from where it was built,
  // without a copy in <root>/lib.
  writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/motion_recorder_incomplete.so");
  platform::DebugCapture log;
  MotionDriverBinding b;
  EXPECT_FALSE(b.bind());
  EXPECT_FALSE(b.bound());
  EXPECT_TRUE(log.contains("lacks updateActuators")) << "no fallback: the file itself was loaded";
  double command[6] = {};
  EXPECT_EQ(b.updateActuators(command), KM_ERROR_DEVICE_OPEN);
}

TEST(MotionDriverBinding, MissingOptionalExportsAnswerDeviceOpenAndAZeroRange) {
  testkit::TestWorld world;
  writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/motion_recorder_required_only.so");
  MotionDriverBinding b;
  ASSERT_TRUE(b.bind());
  EXPECT_FALSE(b.hasSettleMotion());
  EXPECT_EQ(b.settleMotion(), KM_ERROR_DEVICE_OPEN);
  double out[6] = {};
  EXPECT_EQ(b.feedbackActuators(out), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.getMotionRange(2), 0.0);
  // Missing optional exports do not keep the driver from opening. The pair also matters for
  // cleanup: a successful initMotion holds the platform lock, and the binding's destructor unbinds
  // without calling closeMotion.
  EXPECT_EQ(b.initMotion(10), 0);
  EXPECT_EQ(b.closeMotion(), 0);
}

TEST(MotionDriverBinding, UnboundEveryEntryPointAnswersWithoutADriver) {
  // No world is set up because bind() is never called; the entry points have to answer from their
  // null pointers alone.
  MotionDriverBinding b;
  double pos[3] = {}, ori[3] = {}, cmd[6] = {};
  int32_t reach[6] = {};
  EXPECT_EQ(b.initMotion(10), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.closeMotion(), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.updateMotion(pos, ori, reach), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.updateActuators(cmd), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.settleMotion(), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.feedbackActuators(cmd), KM_ERROR_DEVICE_OPEN);
  EXPECT_EQ(b.getMotionRange(0), 0.0);
  EXPECT_EQ(b.path(), "");
}

TEST(MotionDriverBinding, TheNullDriverIsKnownByItsBaseNameWhateverTheStoredForm) {
  testkit::TestWorld world;
  install(world, "mdi_none", "mdi_none");
  for (const char* stored : {"C:\\Korvane\\mdi_none.dll", "mdi_none", "mdi_none.so"}) {
    // One world serves all three forms: each pass overwrites the setting, and the previous binding
    // has already released its library at the end of its scope.
    writeText(kRootKey, "MotionDrv", stored);
    MotionDriverBinding b;
    ASSERT_TRUE(b.bind()) << stored;
    EXPECT_TRUE(b.isNullDriver()) << stored;
  }
}

}  // namespace
}  // namespace krv::motion
