// KrvUpdate with a package source folder of the test's own, a medium folder, real package
// files built by dpkg-deb and signed by gpg with throwaway keys, the real gpgv, and fake
// package tools (PackageToolFolder) that record what they are asked to install and never
// install anything: the check's exit code, which package the plain run installs and
// through which tool, what it refuses, and what the console is told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void mustRun(const std::vector<std::string>& argv) {
  std::string out, error;
  auto code = platform::runCollectingOutput(argv, out, &error, 120000);
  ASSERT_TRUE(code && *code == 0) << argv[0] << " " << argv[1] << ": " << error;
}

// A throwaway signing key in a gpg home of its own (made once per test program).
class Key {
 public:
  explicit Key(const std::string& name) : home_(testkit::testProcessDir() + "/gpg-" + name) {
    fs::create_directories(home_);
    fs::permissions(home_, fs::perms::owner_all);
    mustRun(gpg({"--quick-generate-key", name + " <" + name + "@korvane.invalid>", "ed25519", "sign", "never"}));
  }
  ~Key() {
    // The agent gpg started for this home.
    std::string out;
    platform::runCollectingOutput({"gpgconf", "--homedir", home_, "--kill", "gpg-agent"}, out, nullptr, 30000);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // "gpg --detach-sign" as a packager signs an update: <file>.sig beside it.
  void sign(const std::string& file, bool armoured = false) const {
    std::vector<std::string> args{"--detach-sign", "--output", file + ".sig", file};
    if (armoured) args.insert(args.begin(), "--armor");
    mustRun(gpg(args));
  }
  // The public key as the cabinet's keyring holds it ("gpg --export").
  void exportTo(const std::string& keyring) const {
    fs::create_directories(fs::path(keyring).parent_path());
    mustRun(gpg({"--export", "--output", keyring}));
  }

 private:
  std::vector<std::string> gpg(std::vector<std::string> args) const {
    std::vector<std::string> argv{"gpg", "--homedir", home_, "--batch", "--yes", "--pinentry-mode", "loopback",
                                  "--passphrase", ""};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::string home_;
};

// How a package file of a test is signed.
enum class Signed { byTrustedKey, armoured, none, byOtherKey, thenChanged };

class Update : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trusted_ = new Key("trusted");
    other_ = new Key("other");
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete other_;
  }

  void SetUp() override {
    tools_ = world_.path("tools");
    source_ = world_.path("source");
    medium_ = world_.path("cdrom");
    for (auto* d : {&tools_, &source_, &medium_}) fs::create_directories(*d);
    // Version queries and comparisons by the real tools (they change nothing); installs
    // only recorded, with the exit code in the file "result".
    // (apt-get and dpkg keep a copy of the file they were given, as "given.deb".)
    const std::string record = "echo \"$(basename \"$0\") $*\" >> \"$(dirname \"$0\")/calls\"\n"
                               "for a; do last=$a; done; cp \"$last\" \"$(dirname \"$0\")/given.deb\"\n"
                               "exit $(cat \"$(dirname \"$0\")/result\" 2>/dev/null || echo 0)\n";
    writeProgram(tools_ + "/dpkg-query", "cat \"$(dirname \"$0\")/installed\" 2>/dev/null || exit 1\n");
    writeProgram(tools_ + "/dpkg-deb", "exec /usr/bin/dpkg-deb \"$@\"\n");
    writeProgram(tools_ + "/dpkg", "[ \"$1\" = --compare-versions ] && exec /usr/bin/dpkg \"$@\"\n" + record);
    writeProgram(tools_ + "/apt-get", record);
    writeText(kRootKey, kPackageToolFolderValue, tools_);
    writeText(kRootKey, kUpdateSourceValue, source_);
    writeText(kRootKey, kSetupPathValue, medium_);
    // The trusted key where a cabinet keeps it (UpdateKeyring unset).
    trusted_->exportTo(keyring());
  }

  std::string keyring() const { return world_.root() + "/" + kDefaultKeyring; }

  void installed(const std::string& version) { std::ofstream(tools_ + "/installed") << version << "\n"; }

  // A package file as the build makes them (only its control fields matter here),
  // signed as asked.
  std::string package(const std::string& folder, const std::string& name, const std::string& version,
                      Signed how = Signed::byTrustedKey) {
    const std::string file = folder + "/" + name + "_" + version + "_all.deb";
    build(file, name, version, "test package");
    if (how == Signed::byTrustedKey || how == Signed::thenChanged) trusted_->sign(file);
    if (how == Signed::armoured) trusted_->sign(file, true);
    if (how == Signed::byOtherKey) other_->sign(file);
    if (how == Signed::thenChanged) build(file, name, version, "test package, changed after signing");
    return file;
  }
  void build(const std::string& file, const std::string& name, const std::string& version, const std::string& text) {
    const std::string tree = world_.path("tree-" + name + "-" + version);
    fs::create_directories(tree + "/DEBIAN");
    std::ofstream(tree + "/DEBIAN/control") << "Package: " << name << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Test <test@korvane.invalid>\n"
                                               "Description: "
                                            << text << "\n";
    std::string out, error;
    auto code = platform::runCollectingOutput(
        {"dpkg-deb", "-Zgzip", "--root-owner-group", "--build", tree, file}, out, &error, 60000);
    EXPECT_TRUE(code && *code == 0) << error;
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
  // The file the package tool was given: a private copy of `original`, the same bytes.
  void expectInstalled(const std::string& tool, const std::string& original) {
    const std::string name = fs::path(original).filename().string();
    const std::string line = calls();
    EXPECT_EQ(line.rfind(tool + " ", 0), 0u) << line;
    EXPECT_NE(line.find("/" + name + "\n"), std::string::npos) << line;
    EXPECT_EQ(line.find(original), std::string::npos) << "not the file in its folder, open to change: " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(readFile(tools_ + "/given.deb"), readFile(original));
  }

  static Key* trusted_;
  static Key* other_;
  testkit::TestWorld world_;
  std::string tools_, source_, medium_;
};

Key* Update::trusted_ = nullptr;
Key* Update::other_ = nullptr;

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
  expectInstalled("apt-get install --yes --quiet --no-install-recommends", newest);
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
  expectInstalled("dpkg --install", file);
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

// Each way a package can lack a good signature, and the one good way.
struct SignatureCase {
  const char* name;
  Signed how;
  bool keyring;  // the trusted keyring is in place
  bool trusted;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class UpdateSignature : public Update, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(UpdateSignature, OnlyAPackageSignedByATrustedKeyIsOfferedAndInstalled) {
  const SignatureCase& c = GetParam();
  installed("1.25");
  const std::string file = package(source_, "korvane", "1.30", c.how);
  if (!c.keyring) fs::remove(keyring());
  EXPECT_EQ(run({"-check"}), c.trusted ? 1 : 0);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(run({}), c.trusted ? 0 : 1);
  std::string message;
  if (c.trusted) {
    expectInstalled("apt-get install --yes --quiet --no-install-recommends", file);
    EXPECT_EQ(getError(&message), kUpdatedCode);
    EXPECT_EQ(readDword(kRootKey, "UpgradeState", 99), 1u);
    return;
  }
  EXPECT_EQ(calls(), "") << "refused: nothing installed";
  EXPECT_EQ(getError(&message), kUpdateFailedCode);
  EXPECT_NE(message.find("Version 1.30 is not signed by a trusted key."), std::string::npos) << message;
  EXPECT_NE(message.find("Version 1.25 stays in use."), std::string::npos) << message;
  EXPECT_EQ(readDword(kRootKey, "UpgradeState", 99), 99u) << "no install was started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSignature,
    ::testing::Values(SignatureCase{"SignedByTheTrustedKey", Signed::byTrustedKey, true, true},
                      SignatureCase{"ArmouredByTheTrustedKey", Signed::armoured, true, true},
                      SignatureCase{"Unsigned", Signed::none, true, false},
                      SignatureCase{"SignedByAnotherKey", Signed::byOtherKey, true, false},
                      SignatureCase{"ChangedAfterSigning", Signed::thenChanged, true, false},
                      SignatureCase{"NoTrustedKeyringInstalled", Signed::byTrustedKey, false, false}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

TEST_F(Update, AnUnsignedNewerPackageDoesNotHideASignedOne) {
  installed("1.25");
  const std::string signedOne = package(source_, "korvane", "1.30");
  package(medium_, "korvane", "1.40", Signed::none);
  package(medium_, "korvane", "1.50", Signed::byOtherKey);
  EXPECT_EQ(run({"-check"}), 1);
  EXPECT_EQ(run({}), 0);
  expectInstalled("apt-get install --yes --quiet --no-install-recommends", signedOne);
  std::string message;
  EXPECT_EQ(getError(&message), kUpdatedCode);
  EXPECT_NE(message.find("Version 1.30 is installed."), std::string::npos) << message;
}

TEST_F(Update, AKeyringNamedInTheSettingIsTheOneTrusted) {
  installed("1.25");
  package(source_, "korvane", "1.30", Signed::byOtherKey);
  const std::string elsewhere = world_.path("keys/other.gpg");
  other_->exportTo(elsewhere);
  EXPECT_EQ(run({"-check"}), 0) << "the default keyring does not hold that key";
  writeText(kRootKey, kUpdateKeyringValue, elsewhere);
  EXPECT_EQ(run({"-check"}), 1);
}

TEST_F(Update, BadArgumentsAreRefusedAndHelpAndVersionAnswer) {
  EXPECT_EQ(run({"--bogus"}), 2);
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace krv::update
