// Cabinet profiles: each shipped profile sets a fresh store up as its kind of cabinet in
// one step, a store set up as another kind is not changed by accident, and a store that
// was never set up says so on the console.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cabinet/profile.h"
#include "common/error_record.h"
#include "common/restart.h"
#include "common/settings.h"
#include "common/testing/test_world.h"

namespace krv::cabinet {
namespace {

using testkit::TestWorld;

// Each case checks that the store counts as one without a profile before applyProfile and no
// longer does afterwards, and reads every setting back from the store rather than trusting the
// returned name.
TEST(CabinetProfile, EachShippedProfileSetsAFreshStoreUpAsItsKind) {
  struct Case {
    const char* name;
    uint32_t hardwareVersion;
    const char* inputLib;
    uint32_t controlType;
    const char* motionDrv;
    uint32_t motionType;
  } cases[] = {
      {"driving-usbio-6dof", 7, "in_usbio", 1, "C:\\Korvane\\motionDrv.dll", 1},
      {"gun-turret-ugci", 2, "in_hidcard", 2, "C:\\Korvane\\motionDrv.dll", 5},
      {"joystick-pc", 1, "in_dinput", 0, "C:\\Korvane\\mdi_none.dll", 0},
  };
  for (const Case& c : cases) {
    // A new world for each case starts from an empty store, so values left by one profile cannot
    // satisfy the checks of the next.
    TestWorld world;
    EXPECT_TRUE(storeWithoutProfile());
    std::string applied, error;
    ASSERT_TRUE(applyProfile(c.name, false, KRV_PROFILES_DIR, &applied, &error)) << c.name << ": " << error;
    EXPECT_EQ(applied, c.name);
    EXPECT_EQ(readText(kRootKey, kCabinetProfileValue, ""), c.name);
    EXPECT_EQ(readDword(kRootKey, "HardwareVersion", 0), c.hardwareVersion) << c.name;
    EXPECT_EQ(readText(kRootKey, "InputLib", ""), c.inputLib) << c.name;
    // The fallback is 99 because 0 is an expected value here: for joystick-pc a fallback of 0
    // would pass even if the profile had never written ControlType. MotionType below is read the
    // same way.
    EXPECT_EQ(readDword(kRootKey, "ControlType", 99), c.controlType) << c.name;
    EXPECT_EQ(readText(kRootKey, "MotionDrv", ""), c.motionDrv) << c.name;
    EXPECT_EQ(readDword(kRootKey, "MotionType", 99), c.motionType) << c.name;
    EXPECT_NE(readDword(kRootKey, "CoinsPerPlay", 0), 0u) << c.name << ": a price";
    EXPECT_EQ(restartCommand(), kDefaultRebootCommand) << c.name << ": a cabinet restarts";
    EXPECT_FALSE(storeWithoutProfile());
  }
}

TEST(CabinetProfile, AStoreSetUpAsAnotherKindChangesOnlyWithForce) {
  TestWorld world;
  std::string applied, error;
  ASSERT_TRUE(applyProfile("driving-usbio-6dof", false, KRV_PROFILES_DIR, &applied, &error)) << error;
  // The refusal has to name the kind the store already has, not the one asked for, so that the
  // error tells the operator what would be overwritten.
  EXPECT_FALSE(applyProfile("joystick-pc", false, KRV_PROFILES_DIR, &applied, &error));
  EXPECT_NE(error.find("driving-usbio-6dof"), std::string::npos) << error;
  EXPECT_EQ(readText(kRootKey, "InputLib", ""), "in_usbio") << "nothing changed";
  EXPECT_TRUE(applyProfile("driving-usbio-6dof", false, KRV_PROFILES_DIR, &applied, &error)) << "the same kind again";
  // With the force argument set to true the same change that was refused above goes through, and
  // InputLib moves from in_usbio to in_dinput.
  EXPECT_TRUE(applyProfile("joystick-pc", true, KRV_PROFILES_DIR, &applied, &error)) << error;
  EXPECT_EQ(readText(kRootKey, "InputLib", ""), "in_dinput");
}

TEST(CabinetProfile, WhatIsNoProfileIsRefusedAndChangesNothing) {
  TestWorld world;
  // A well-formed registry file that lacks only the CabinetProfile value. Its HardwareVersion must
  // not reach the store either.
  const std::string plain = world.path("plain.reg");
  std::ofstream(plain) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
                          "\"HardwareVersion\"=dword:00000003\n";
  const std::string broken = world.path("broken.reg");
  std::ofstream(broken) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
                           "\"CabinetProfile\"=\"x\"\n\"HardwareVersion\"=qword:1\n";
  struct Case {
    std::string what;
    std::string expected;  // in the error
  } cases[] = {{"no-such-kind", "known: driving-usbio-6dof, gun-turret-ugci, joystick-pc"},
               {plain, "sets no CabinetProfile"},
               {broken, "line 5"},
               {world.path("absent.reg"), "cannot read"}};
  // The cases share one world, so a change made by a refused profile would show in its own check
  // and in those after it.
  for (const Case& c : cases) {
    std::string applied, error;
    EXPECT_FALSE(applyProfile(c.what, false, KRV_PROFILES_DIR, &applied, &error)) << c.what;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(storeWithoutProfile()) << c.what << ": nothing was changed";
  }
}

TEST(CabinetProfile, AStoreWithoutProfileSaysSoOnTheConsole) {
  TestWorld world;
  noticeMissingProfile();
  std::string message;
  EXPECT_EQ(getError(&message), kErrorFlagNotice);
  EXPECT_EQ(message, kNoProfileMessage);
}

TEST(CabinetProfile, NoNoticeOverAPendingErrorOrForAStoreSetUpAsACabinet) {
  {
    TestWorld world;
    setError(kErrorFlagError, "Input card (IOCARD) failure.");
    noticeMissingProfile();
    std::string message;
    EXPECT_EQ(getError(&message), kErrorFlagError) << "the first problem found is the one shown";
  }
  {
    TestWorld world;
    // The value written is 0, the same as the usual fallback, yet no notice follows: it is the
    // presence of the setting that counts, not its value.
    writeDword(kRootKey, "HardwareVersion", 0);  // an imported store, a development PC set up on purpose
    noticeMissingProfile();
    EXPECT_EQ(getError(nullptr), 0u);
  }
}

}  // namespace
}  // namespace krv::cabinet
