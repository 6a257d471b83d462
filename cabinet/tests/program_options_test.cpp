// Every program the build installs answers --help and --version on standard output with
// status 0, and refuses an argument it does not know (status 2, named on standard error)
// before it does anything.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/system_names.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/events.h"

namespace krv {
namespace {

struct Program {
  std::string name, path;
};

// The list the build writes: one "name path" line per installed program.
std::vector<Program> installedPrograms() {
  std::vector<Program> list;
  std::ifstream in(KRV_INSTALLED_PROGRAMS);
  for (std::string name, path; in >> name >> path;) list.push_back({name, path});
  return list;
}

// Programs whose one positional argument is a file they act on.
bool takesAFile(const std::string& name) { return name == "prmconv"; }

class InstalledPrograms : public ::testing::Test {
 protected:
  testkit::TestWorld world;
  std::vector<Program> programs = installedPrograms();
};

TEST_F(InstalledPrograms, TheListHoldsTheCabinetAndItsTools) {
  std::string names;
  for (const Program& p : programs) names += " " + p.name;
  for (const char* expected : {" opconsole", " KrvInput", " KrvMotion", " krvcabinet", " KrvKill", " krvreg", " krvctl",
                               " prmconv"})
    EXPECT_NE(names.find(expected), std::string::npos) << names;
}

TEST_F(InstalledPrograms, HelpAndVersionAnswerOnStandardOutput) {
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    testkit::ProgramRun help = testkit::runProgram(p.path, {"--help"}, world.dir());
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("sage"), std::string::npos) << help.out;  // "Usage:" or "usage:"
    EXPECT_EQ(help.err, "");
    testkit::ProgramRun version = testkit::runProgram(p.path, {"--version"}, world.dir());
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind(p.name + " (Korvane) " KRV_VERSION "\n", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
  }
}

TEST_F(InstalledPrograms, AnUnknownArgumentIsNamedAndNothingIsDone) {
  // KrvKill acting would set the shutdown event; no program may, nor open a window,
  // start a server or write a file in the folder it runs in.
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_TRUE(shutdown);
  for (const Program& p : programs) {
    std::vector<std::vector<std::string>> wrong = {{"--no-such-option"}, {"--help", "--no-such-option"}};
    if (!takesAFile(p.name)) wrong.push_back({"no-such-argument"});
    for (const auto& args : wrong) {
      SCOPED_TRACE(p.name + " " + args.back());
      testkit::ProgramRun r = testkit::runProgram(p.path, args, world.dir());
      if (args.front() == "--help" && r.status == 0) continue;  // help asked first may win
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      if (args.back()[0] == '-') {
        EXPECT_NE(r.err.find(args.back()), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(shutdown->wait(0)) << "a program acted on an argument it did not know";
}

// KrvKill --help once shut the servers down.
TEST_F(InstalledPrograms, KrvKillHelpLeavesTheServersRunning) {
  auto shutdown = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
  ASSERT_TRUE(shutdown);
  for (const Program& p : programs)
    if (p.name == "KrvKill") {
      EXPECT_EQ(testkit::runProgram(p.path, {"--help"}, world.dir()).status, 0);
      EXPECT_FALSE(shutdown->wait(0));
    }
}

}  // namespace
}  // namespace krv
