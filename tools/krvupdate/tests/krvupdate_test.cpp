// KrvUpdate with a package source folder of the test's own, a medium folder, real package
// files built by dpkg-deb, and fake package tools (PackageToolFolder) that record what
// they are asked to install and never install anything: the check's exit code, which
// package the plain run installs and through which tool, and what the console is told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "platform/process.h"
#include "tools/krvupdate/package_update.h"

namespace krv::update {
namespace {
namespace fs = std::filesystem;

void writeProgram(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = world_.path("tools");
    source_ = world_.path("source");
    medium_ = world_.path("cdrom");
    for (auto* d : {&tools_, &source_, &medium_}) fs::create_directories(*d);
    // Version queries and comparisons by the real tools (they change nothing); installs
    // only recorded, with the exit code in the file "result".
    const std::string record = "echo \"$(basename \"$0\") $*\" >> \"$(dirname \"$0\")/calls\"\n"
                               "exit $(cat \"$(dirname \"$0\")/result\" 2>/dev/null || echo 0)\n";
    writeProgram(tools_ + "/dpkg-query", "cat \"$(dirname \"$0\")/installed\" 2>/dev/null || exit 1\n");
    writeProgram(tools_ + "/dpkg-deb", "exec /usr/bin/dpkg-deb \"$@\"\n");
    writeProgram(tools_ + "/dpkg", "[ \"$1\" = --compare-versions ] && exec /usr/bin/dpkg \"$@\"\n" + record);
    writeProgram(tools_ + "/apt-get", record);
    writeText(kRootKey, kPackageToolFolderValue, tools_);
    writeText(kRootKey, kUpdateSourceValue, source_);
    writeText(kRootKey, kSetupPathValue, medium_);
  }

  void installed(const std::string& version) { std::ofstream(tools_ + "/installed") << version << "\n"; }

  // A package file as the build makes them (only its control fields matter here).
  std::string package(const std::string& folder, const std::string& name, const std::string& version) {
    const std::string tree = world_.path("tree-" + name + "-" + version);
    fs::create_directories(tree + "/DEBIAN");
    std::ofstream(tree + "/DEBIAN/control") << "Package: " << name << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Test <test@korvane.invalid>\n"
                                               "Description: test package\n";
    const std::string file = folder + "/" + name + "_" + version + "_all.deb";
    std::string out, error;
    auto code = platform::runCollectingOutput(
        {"dpkg-deb", "-Zgzip", "--root-owner-group", "--build", tree, file}, out, &error, 60000);
    EXPECT_TRUE(code && *code == 0) << error;
    return file;
  }

  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KRV_UPDATE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, error;
    auto code = platform::runCollectingOutput(argv, out, &error, 120000);
    EXPECT_TRUE(code) << error;
    return code.value_or(-1);
  }
  std::string calls() const { return readFile(tools_ + "/calls"); }

  testkit::TestWorld world_;
  std::string tools_, source_, medium_;
};

TEST_F(Update, TheCheckEndsNonzeroOnlyWhenANewerPackageOfThisSystemIsThere) {
  package(source_, "korvane", "1.20");
  package(source_, "other", "9.0");  // not this system
  std::ofstream(source_ + "/broken.deb") << "not a package";
  struct Case {
    const char* installed;  // nullptr: not installed as a package (the running version counts)
    const char* offered;    // nullptr: nothing more than the above
    int exit;
  } cases[] = {
      {"1.25", nullptr, 0},   // only an older one
      {"1.25", "1.30", 1},    // a newer one in the local source
      {"1.30", nullptr, 0},   // the same version
      {"1.30~rc1", nullptr, 1},  // dpkg's order: a release candidate is older
      // Not installed as a package: the running version counts.
      {nullptr, nullptr, PackageTools(tools_).newer("1.30", KRV_VERSION) ? 1 : 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("installed ") + (c.installed ? c.installed : "none"));
    if (c.offered) package(source_, "korvane", c.offered);
    fs::remove(tools_ + "/installed");
    if (c.installed) installed(c.installed);
    EXPECT_EQ(run({"-check"}), c.exit);
  }
  EXPECT_EQ(calls(), "") << "a check installs nothing";
  EXPECT_EQ(getError(nullptr), 0u) << "and tells the console nothing";
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 99), 99u);
}

TEST_F(Update, ThePlainRunInstallsTheNewestPackageThroughAptAndTellsTheConsole) {
  installed("1.25");
  package(source_, "korvane", "1.30");
  const std::string newest = package(medium_, "korvane", "1.40");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(calls(), "apt-get install --yes --quiet --no-install-recommends " + newest + "\n");
  std::string message;
  EXPECT_EQ(getError(&message), kUpdatedCode);
  EXPECT_NE(message.find("Version 1.40 is installed."), std::string::npos) << message;
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 0), 1u) << "the console does its after-upgrade steps";
}

TEST_F(Update, AFailedInstallIsAnErrorForTheConsoleAndEndsNonzero) {
  installed("1.25");
  package(source_, "korvane", "1.30");
  std::ofstream(tools_ + "/result") << "100\n";
  EXPECT_EQ(run({}), 1);
  std::string message;
  EXPECT_EQ(getError(&message), kUpdateFailedCode);
  EXPECT_NE(message.find("Version 1.30 could not be installed."), std::string::npos) << message;
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 99), 0u);
}

TEST_F(Update, WithoutAptGetDpkgInstallsIt) {
  installed("1.25");
  const std::string file = package(source_, "korvane", "1.30");
  fs::remove(tools_ + "/apt-get");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(calls(), "dpkg --install " + file + "\n");
}

TEST_F(Update, NothingNewerInstallsNothingAndSaysSo) {
  installed("1.25");
  package(source_, "korvane", "1.25");
  writeText(kRootKey, kSetupPathValue, world_.path("no-disc"));  // nothing mounted
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(calls(), "");
  std::string message;
  EXPECT_EQ(getError(&message), kUpdatedCode);
  EXPECT_NE(message.find("No newer software was found."), std::string::npos) << message;
}

TEST_F(Update, BadArgumentsAreRefusedAndHelpAndVersionAnswer) {
  EXPECT_EQ(run({"--bogus"}), 2);
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace krv::update
