// What a game developer gets from `cmake --install`: headers under include/korvane/,
// the pkg-config files and the CMake package. A C program and the demo game are built
// against the install tree alone and play on the real servers of a private bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "demo/game/tests/cabinet_world.h"
#include "input/client/input_client.h"
#include "motion/client/motion_client.h"

namespace krv::demo {
namespace {

using testing::CabinetWorld;
using testing::eventually;

// The logs that the tests read back are at "Software\\Korvane\\Log\\cgame", written out in full
// there, so a new key here needs the same change in those paths.
constexpr const char* kGame = "cgame";

// Runs a shell command line with PKG_CONFIG_PATH pointing into the install tree.
testkit::ProgramRun shell(const std::string& prefix, const std::string& command, const std::string& scratch) {
  // The assignment stands before the command, so it holds for that command and the processes it
  // starts, not for the test itself. The libdir macro is a string literal joined at compile time:
  // "lib" gives PKG_CONFIG_PATH='<prefix>/lib/pkgconfig'.
  std::string line = "PKG_CONFIG_PATH='" + prefix + "/" KRV_INSTALL_LIBDIR "/pkgconfig' " + command;
  return testkit::runProgram("/bin/sh", {"-c", line}, scratch);
}

// Makes a new install for each test under the path of that test's own CabinetWorld. The tests then
// build and run against prefix and leave their own output in scratch.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = world.world().path("prefix");
    scratch = world.world().path("scratch");
    std::filesystem::create_directories(scratch);
    // Installs the client_api component alone, so a file that the install rules put in another
    // component is missing here and the tests notice it. A failed install ends the test before its
    // body runs.
    testkit::ProgramRun run = testkit::runProgram(
        KRV_CMAKE, {"--install", KRV_BUILD_DIR, "--prefix", prefix, "--component", "client_api"}, scratch);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  std::string pkgConfig(const std::string& args) {
    testkit::ProgramRun run = shell(prefix, std::string(KRV_PKG_CONFIG) + " " + args, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    // pkg-config ends its output with a newline and sometimes a space. Both are cut off, because
    // the version is compared as an exact string and the flags are pasted into the middle of a
    // command line.
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Compiler flags of the pkg-config files, plus the build's sanitizers (the installed
  // libraries carry them).
  std::string buildFlags() { return pkgConfig("--cflags --libs krv-input-api krv-motion-api krv-net") + " " KRV_SANITIZE_FLAGS; }

  CabinetWorld world{kGame};
  std::string prefix, scratch;
};

TEST_F(InstallTree, HoldsHeadersLibrariesPkgConfigFilesAndTheCMakePackage) {
  const std::string lib = prefix + "/" KRV_INSTALL_LIBDIR;
  // The list has a part for each way of using the tree: headers for C and C++, libraries,
  // pkg-config files, the CMake package, and the demo game both as a program and as sources to
  // build. EXPECT lets one run report each missing file.
  for (const std::string& f : {
           prefix + "/include/korvane/krv_input_api.h", prefix + "/include/korvane/krv_input_api.hpp",
           prefix + "/include/korvane/krv_motion_api.h", prefix + "/include/korvane/krv_motion_api.hpp",
           prefix + "/include/korvane/krv_net_c.h", prefix + "/include/korvane/link/krv_net_types.h",
           lib + "/libKrvInputApi.so", lib + "/libKrvMotionApi.so", lib + "/libKrvNet.so",
           lib + "/pkgconfig/krv-input-api.pc", lib + "/pkgconfig/krv-motion-api.pc", lib + "/pkgconfig/krv-net.pc",
           lib + "/cmake/Korvane/KorvaneConfig.cmake", lib + "/cmake/Korvane/KorvaneConfigVersion.cmake",
           prefix + "/bin/krvdemogame", prefix + "/share/korvane/demo-game/bump.txt",
           prefix + "/share/korvane/demo-game/Makefile", prefix + "/share/korvane/demo-game/demo_game.c"}) {
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
  // The API reference: HTML and a man page per function (when Doxygen built them).
  if (KRV_API_DOCS_BUILT) {
    // The index page and four sample man pages, from all three APIs, stand for the whole
    // reference.
    EXPECT_TRUE(std::filesystem::exists(prefix + "/share/doc/korvane/api/index.html"));
    for (const char* page : {"KrvInputAttach.3", "KrvInputPollMessage.3", "KrvMotionSetWashoutParams.3", "KrvNetSend.3"})
      EXPECT_TRUE(std::filesystem::exists(prefix + "/share/man/man3/" + page)) << page;
  }
  // The files name the tree they were installed in, wherever that is.
  auto same = [](const std::string& a, const std::string& b) {
    // equivalent compares the files themselves, not their spelling, so a path with "/../" or a
    // symbolic link still matches. With an error_code it returns false for a missing path instead
    // of throwing.
    std::error_code e1, e2;
    return std::filesystem::equivalent(a, b, e1) && !e2;
  };
  for (const char* package : {"krv-input-api", "krv-motion-api", "krv-net"}) {
    EXPECT_TRUE(same(pkgConfig(std::string("--variable=includedir ") + package), prefix + "/include")) << package;
    EXPECT_TRUE(same(pkgConfig(std::string("--variable=libdir ") + package), lib)) << package;
    EXPECT_EQ(pkgConfig(std::string("--modversion ") + package), KRV_PROJECT_VERSION);
  }
  std::string flags = pkgConfig("--cflags --libs krv-input-api krv-motion-api krv-net");
  // Only the presence of each library flag is checked; their order and the other flags are free.
  for (const char* l : {"-lKrvInputApi", "-lKrvMotionApi", "-lKrvNet"}) EXPECT_NE(flags.find(l), std::string::npos) << flags;
}

// Games record the major version of each library they link, so an incompatible library
// is refused at start instead of misbehaving.
TEST_F(InstallTree, EveryGameLibraryHasAVersionedSoname) {
  const std::string version = KRV_PROJECT_VERSION;
  // The text before the first dot: "3.1.4" gives "3", and the name looked for is then
  // "libKrvNet.so.3". A version without a dot is used whole, since substr takes npos as "to the
  // end".
  const std::string major = version.substr(0, version.find('.'));
  for (const char* name : {"libKrvInputApi.so", "libKrvMotionApi.so", "libKrvNet.so"}) {
    const std::string soname = std::string(name) + "." + major;
    const std::string path = prefix + "/" KRV_INSTALL_LIBDIR "/" + name;
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" KRV_INSTALL_LIBDIR "/" + soname)) << soname;
    // The linker copies the soname of a library into each program linked with it, and the loader
    // later searches for that name. So the versioned file has to exist, and the library reached
    // through the plain .so name has to carry the same name inside.
    testkit::ProgramRun elf = testkit::runProgram("/bin/sh", {"-c", "readelf -d '" + path + "'"}, scratch);
    ASSERT_EQ(elf.status, 0) << elf.err;
    EXPECT_NE(elf.out.find("Library soname: [" + soname + "]"), std::string::npos) << name << ":\n" << elf.out;
  }
}

// Runs install_play.c through one paid play, after which that program stops and kills both servers
// itself. What the play left behind is checked from outside, in the registry and in the updates
// the driver received.
TEST_F(InstallTree, ACProgramBuiltThroughPkgConfigPlaysAndSeesTheServersDieDuringCalls) {
  ASSERT_TRUE(world.busOk());
  // The program expects to count exactly 2 coins before it pays and 0 after, so this price and the
  // two coins dropped below belong together.
  writeDword(kRootKey, "CoinsPerPlay", 2);
  const std::string exe = scratch + "/install_play";
  // With -Werror, a warning that the installed headers cause in C11 code fails the build. The
  // rpath lets the program find the installed libraries without an environment variable.
  testkit::ProgramRun build = shell(prefix,
                                    std::string(KRV_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror -o '" + exe + "' '" +
                                        KRV_INSTALL_PLAY_SOURCE + "' " + buildFlags() + " -pthread -Wl,-rpath," + prefix +
                                        "/" KRV_INSTALL_LIBDIR,
                                    scratch);
  ASSERT_EQ(build.status, 0) << build.out << build.err;

  // The servers run (the start-up procedure attaches the motion server for the game).
  input::InputClient input;
  input.Ping();
  motion::MotionClient launcher;
  launcher.Attach(kGame, 0, 0);
  // The process numbers go to the program on its command line, since it needs them to stop and
  // kill the servers.
  const std::string inputPid = std::to_string(readDword(kRootKey, "InputProcID", 0));
  const std::string motionPid = std::to_string(readDword(kRootKey, "MotionProcID", 0));
  // A missing value reads as 0, and kill with process number 0 signals the caller's whole process
  // group. The test therefore has to end here, before the program is started.
  ASSERT_NE(inputPid, "0");
  ASSERT_NE(motionPid, "0");

  auto* game = world.startGame({exe, kGame, inputPid, motionPid});
  ASSERT_NE(game, nullptr);
  // The prompt comes after the program has attached. It then waits about 10 s for its credit, so
  // the coins have to follow soon.
  ASSERT_TRUE(eventually([&] { return world.said("waiting for credit"); })) << testkit::readFile(world.output());
  world.setBoard([](input::InputState& s) { s.coinCount[0] = 2; });
  // The play takes at least 1.44 s (90 frames of 16 ms), and each of the two kills adds 300 ms;
  // the rest of the minute is room for slow machines.
  auto status = game->wait(60000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(world.output());
  EXPECT_EQ(*status, 0) << testkit::readFile(world.output());
  EXPECT_TRUE(world.said("all checks passed")) << testkit::readFile(world.output());

  EXPECT_EQ(readDword("Software\\Korvane\\Log\\cgame", "Games", 0), 1u);
  EXPECT_EQ(readText("Software\\Korvane\\Log\\cgame", "AuditSamples", ""), "1.000000");
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0u) << "the pulses kept the 300 ms watchdog from expiring";
  auto updates = world.updates();
  // The program makes 90 washout calls. Asking for 60 updates leaves room for some that do not
  // appear one for one.
  EXPECT_GE(updates.size(), 60u) << "the washout calls reached the driver";
  double surge = 0;
  // Takes the largest sum of the two pose values over all updates. Absolute values keep opposite
  // signs from cancelling, and movement in either value is enough.
  for (auto& u : updates) surge = std::max(surge, std::abs(u.pose[0]) + std::abs(u.pose[4]));
  EXPECT_GT(surge, 0.0) << "the forward acceleration moved the platform";
}

// A game built from the install tree alone hears every system message of the real
// server in its own poll loop and keeps running by answering the watchdog warning.
TEST_F(InstallTree, ACGameReceivesEachSystemMessageAndAnswersAWatchdogWarning) {
  ASSERT_TRUE(world.busOk());
  // The program simulates a single coin and then expects enough credit for a play, so a play must
  // cost one coin.
  writeDword(kRootKey, "CoinsPerPlay", 1);
  const std::string exe = scratch + "/install_messages";
  testkit::ProgramRun build = shell(prefix,
                                    std::string(KRV_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror -o '" + exe + "' '" +
                                        KRV_INSTALL_MESSAGES_SOURCE + "' " + buildFlags() + " -pthread -Wl,-rpath," +
                                        prefix + "/" KRV_INSTALL_LIBDIR,
                                    scratch);
  ASSERT_EQ(build.status, 0) << build.out << build.err;

  auto* game = world.startGame({exe, kGame});
  ASSERT_NE(game, nullptr);
  // Waits for the prompt before touching the board, so that no input comes before the program is
  // ready for it. The ASSERT leaves only this lambda: after a failed wait nothing is pressed and
  // the test goes on with its next line.
  auto step = [&](const char* prompt, const std::function<void(input::InputState&)>& press) {
    ASSERT_TRUE(eventually([&] { return world.said(prompt); })) << testkit::readFile(world.output());
    world.setBoard(press);
  };
  step("press volume up", [](input::InputState& s) { s.opSwitch[2] = 1; });
  // The switch is held until the program has printed the message, so the server has surely seen
  // the press before the release below.
  ASSERT_TRUE(eventually([&] { return world.said("message KRV_VOLUME_MSG"); })) << testkit::readFile(world.output());
  world.setBoard([](input::InputState& s) { s.opSwitch[2] = 0; });
  // The input is active low: 0 is pressed and 1 is released. The program asks for the release only
  // after it has received the message for the press, so the two changes cannot run together.
  step("press the emergency stop", [](input::InputState& s) { s.emo = 0; });
  step("release the emergency stop", [](input::InputState& s) { s.emo = 1; });
  // No more input is needed from here. The program ends the play, lets its watchdog run out and
  // requests the operator console by itself.
  auto status = game->wait(60000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(world.output());
  EXPECT_EQ(*status, 0) << testkit::readFile(world.output());
  EXPECT_TRUE(world.said("watchdog reset acknowledged")) << testkit::readFile(world.output());
  EXPECT_TRUE(world.said("all checks passed")) << testkit::readFile(world.output());
  // The answered warning: counted, but no reset of the cabinet.
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\cgame", "Resets", 0), 1u);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0) & 0x2, 0u);
}

TEST_F(InstallTree, TheDemoGameBuildsWithPkgConfigAloneAndPlaysToItsEnd) {
  ASSERT_TRUE(world.busOk());
  // The build runs in a copy, so its output does not end up in the install tree.
  const std::string copy = scratch + "/demo-game";
  std::filesystem::copy(prefix + "/share/korvane/demo-game", copy);
  // Variables given on the make command line override those set in the Makefile. The sanitizer
  // flags go to both compiling and linking, to match the installed libraries.
  testkit::ProgramRun build =
      shell(prefix,
            std::string(KRV_MAKE) + " -C '" + copy + "' SDL=0 CC='" KRV_C_COMPILER "' PKG_CONFIG='" KRV_PKG_CONFIG
                "' CFLAGS='-O1 " KRV_SANITIZE_FLAGS "' LDFLAGS='" KRV_SANITIZE_FLAGS "'",
            scratch);
  ASSERT_EQ(build.status, 0) << build.out << build.err;

  motion::MotionClient launcher;
  launcher.Attach(kGame, 0, 0);
  writeDword(kRootKey, "CoinsPerPlay", 1);
  auto* game = world.startGame({copy + "/krvdemogame", "--game", kGame, "--headless", "--auto-start", "--lap-seconds",
                                "1.5", "--attract-seconds", "30"});
  ASSERT_NE(game, nullptr);
  ASSERT_TRUE(eventually([&] { return world.said("insert coin"); })) << testkit::readFile(world.output());
  // One coin pays for one play at the price set above, which is why the log must show exactly one
  // game at the end.
  world.setBoard([](input::InputState& s) { s.coinCount[0] = 1; });
  auto status = game->wait(30000);
  ASSERT_TRUE(status.has_value()) << testkit::readFile(world.output());
  EXPECT_EQ(*status, 0) << testkit::readFile(world.output());
  EXPECT_TRUE(world.said("GAME OVER"));
  EXPECT_FALSE(world.said("no bump effect")) << "the effect file beside the program was found";
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\cgame", "Games", 0), 1u);
}

// The README's pkg-config line, as it stands there, builds a game that starts (the
// rpath finds the libraries of the install tree).
TEST_F(InstallTree, TheReadmeOneLinerBuildsAGameThatStarts) {
  // The line is run unchanged, so it can work only where the libraries really are in P/lib; with a
  // libdir such as "lib64" the test is skipped.
  if (std::string(KRV_INSTALL_LIBDIR) != "lib") GTEST_SKIP() << "the README's line names P/lib";
  std::string line;
  {
    std::istringstream readme(testkit::readFile(KRV_README));
    // rfind with position 0 tests whether the line starts with the text. substr(4) drops the four
    // spaces of the code block, and if several lines match, the last one is used.
    for (std::string l; std::getline(readme, l);)
      if (l.rfind("    cc mygame.c", 0) == 0) line = l.substr(4);
  }
  ASSERT_FALSE(line.empty()) << "no build line in the README";
  std::filesystem::copy_file(KRV_README_GAME_SOURCE, scratch + "/mygame.c");
  // The line as written, with P the install tree and the build's compiler and sanitizers.
  const std::string command = "cd '" + scratch + "' && P='" + prefix + "' CC='" KRV_C_COMPILER "' && " +
                              "cc() { \"$CC\" " KRV_SANITIZE_FLAGS " \"$@\"; } && " + line + " && ./mygame";
  testkit::ProgramRun run = testkit::runProgram("/bin/sh", {"-c", command}, scratch);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.out << run.err;
  EXPECT_NE(run.out.find("mygame started"), std::string::npos) << run.out << run.err;
}

// Configures the installed demo sources as a separate project. CMAKE_PREFIX_PATH leads
// find_package to the package in the install tree, and the build directory lies outside that tree.
TEST_F(InstallTree, TheDemoGameBuildsWithTheCMakePackage) {
  const std::string build = scratch + "/cmake-build";
  testkit::ProgramRun configure = testkit::runProgram(
      KRV_CMAKE,
      {"-S", prefix + "/share/korvane/demo-game", "-B", build, "-G", KRV_CMAKE_GENERATOR,
       "-DCMAKE_MAKE_PROGRAM=" KRV_CMAKE_MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" KRV_C_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix,
       "-DCMAKE_C_FLAGS=" KRV_SANITIZE_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" KRV_SANITIZE_FLAGS},
      scratch);
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  testkit::ProgramRun make = testkit::runProgram(KRV_CMAKE, {"--build", build}, scratch);
  ASSERT_EQ(make.status, 0) << make.out << make.err;
  // Printing the usage text needs no server, yet it shows that the built program starts.
  testkit::ProgramRun usage = testkit::runProgram(build + "/krvdemogame", {"--help"}, scratch);
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.out.find("usage: krvdemogame"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace krv::demo
