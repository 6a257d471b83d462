// Stored command lines as the procedure starts them: the programs the console queues
// land under the install root by their stored paths, and one that is not there is
// taken from beside the running program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cabinet/program_command.h"
#include "common/testing/test_world.h"
#include "platform/paths.h"

namespace krv::cabinet {
namespace {

using Args = std::vector<std::string>;

TEST(ProgramCommand, QueuedCommandLinesMapOntoTheInstallRoot) {
  testkit::TestWorld world;
  const std::string r = world.root();
  for (const char* file : {"/motiondemo/motiondemo", "/drivers/lanconfig/lanconfig", "/KrvUpdate"}) {
    std::filesystem::create_directories(std::filesystem::path(r + file).parent_path());
    std::ofstream(r + file) << "x";
  }
  EXPECT_EQ(programArguments("C:\\korvane\\motiondemo\\motiondemo.exe -test", r),
            (Args{r + "/motiondemo/motiondemo", "-test"}));
  EXPECT_EQ(programArguments("C:\\Drivers\\lanconfig\\lanconfig.exe", r), (Args{r + "/drivers/lanconfig/lanconfig"}));
  EXPECT_EQ(programArguments("C:\\Korvane\\KrvUpdate.exe -check", r), (Args{r + "/KrvUpdate", "-check"}));
  EXPECT_EQ(programArguments("D:\\install.exe A:\\", r), (Args{"/media/cdrom/install", "/media/floppy/"}));
  EXPECT_EQ(programArguments("", r), Args{});
}

TEST(ProgramCommand, AProgramMissingUnderTheRootIsTakenFromBesideTheRunningOne) {
  testkit::TestWorld world;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string beside = platform::programDirectory() + "/" + self;
  // Also in a folder below the root (the ride test's C:\korvane\motiondemo\).
  EXPECT_EQ(programArguments("C:\\Korvane\\" + self + ".exe", world.root()), (Args{beside}));
  EXPECT_EQ(programArguments("C:\\Korvane\\tools\\" + self + ".exe x", world.root()), (Args{beside, "x"}));
  // Outside the root nothing is looked for elsewhere.
  EXPECT_EQ(programArguments("/elsewhere/" + self, world.root()), (Args{"/elsewhere/" + self}));
  EXPECT_EQ(programArguments("C:\\Korvane\\not-a-program.exe", world.root()), (Args{world.root() + "/not-a-program"}));
}

}  // namespace
}  // namespace krv::cabinet
