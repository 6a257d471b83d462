// krvctl input driver against the real KrvInput on a private bus, the scripted test
// driver standing in for the board.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/process.h"

namespace krv::input {
namespace {

// A file that cannot be opened gives an empty string, so a test may poll the output before the
// shell has created the file.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// krvctl with its output (standard output and error) collected in a file of the world.
class Ctl {
 public:
  // The shell does the redirection, so messages and results land in one file. Its name is fixed: a
  // second Ctl in the same world empties it, so the first one must have finished and been read by
  // then.
  Ctl(testkit::TestWorld& world, const std::string& args) : outFile_(world.path("krvctl_driver.out")) {
    std::string command = std::string(KRVCTL_PATH) + " " + args + " > " + outFile_ + " 2>&1";
    std::string error;
    child_ = platform::ChildProcess::start({"/bin/sh", "-c", command}, &error);
  }
  // A failed ASSERT leaves the test before wait() has an exit code. The child is then ended here,
  // so that a watching krvctl does not outlive the world it talks to.
  ~Ctl() {
    if (child_ && !exit_) {
      platform::terminateProcess(child_->pid());
      child_->wait(5000);
    }
  }
  // Keeps the exit code, so calling it again does not wait on a finished child. It gives -1 when
  // the child never started or no code came within the limit; exit_ then stays empty and the
  // destructor ends the child.
  int wait() {
    if (!child_) return -1;
    if (!exit_) exit_ = child_->wait(20000);
    return exit_.value_or(-1);
  }
  std::string out() const { return readFile(outFile_); }
  // Reads the file anew on each call, so it can be polled while krvctl runs. A last line without
  // its newline counts too.
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }

 private:
  std::string outFile_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::optional<int> exit_;
};

// Stops at the first token that is not an integer: "12 7 x 3" gives 12 and 7, and a line of text
// gives an empty vector.
std::vector<int32_t> numbers(const std::string& line) {
  std::vector<int32_t> v;
  std::istringstream in(line);
  for (long n; in >> n;) v.push_back(static_cast<int32_t>(n));
  return v;
}

// The copy length comes from the record and the buffer size from kInputStateWords, so InputState
// must be exactly that many 32-bit words. The result follows the memory order of the fields.
std::vector<int32_t> words(const InputState& s) {
  std::vector<int32_t> v(kInputStateWords);
  std::memcpy(v.data(), &s, sizeof s);
  return v;
}

// A board with something in every field a technician looks at.
void busyBoard(InputState& s) {
  s.numAxes = 2;  // the throttle and reserved axes are the driver's, not the server's fill
  s.axis[0] = 200;
  s.axis[1] = 15;
  s.axis[2] = 0;
  s.axisMin[2] = 0;
  s.axisMax[2] = 0;
  s.axisMin[0] = 10;
  s.axisMax[0] = 1000;
  s.pov = 4500;
  // Buttons 0 and 3 leave a gap, so an index shifted by one would change both the row of digits
  // and the names TRIG and B3.
  s.button[0] = 1;
  s.button[3] = 1;
  // Zero is the alarm here: the table shows emo 0 as EMERGENCY STOP.
  s.emo = 0;
  s.aux[0] = 1;
  s.opSwitch[kOpSwitchServ] = 1;
  s.coinCount[0] = 7;
  s.coinCount[1] = 2;
}

// Compares every byte, so it turns true only once the server's copy equals the whole board record.
// The tests poll it because a board change takes a while to reach the server.
bool serverHas(InputClient& c, const InputState& board) {
  DriverState d = c.ServiceGetDriverState();
  return std::memcmp(&d.record, &board, sizeof board) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KrvctlDriver, ShowsTheBoundDriverAndEveryFieldOfItsRecordByName) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.setBoard(busyBoard);
  InputClient client;
  // krvctl must start after this wait, or it could print the record from before busyBoard.
  ASSERT_TRUE(testing::eventually([&] { return serverHas(client, w.board); }));

  Ctl ctl(w.world(), "input driver");
  ASSERT_EQ(ctl.wait(), 0) << ctl.out();
  const std::string out = ctl.out();
  // The column spacing is part of what is compared, the order of the rows is not. Values that
  // busyBoard leaves alone, such as the 0..255 range of axis Y, come from the record it was
  // handed.
  const char* rows[] = {
      "in_test.so (loaded)",
      "valid                  1",
      "numAxes                2",
      "axis X                 200            range 10..1000",
      "axis Y                 15             range 0..255",
      "axis throttle          0              range 0..0",
      "axis reserved          0              range 0..0",
      "pov (hat)              4500           up-right",
      "numButtons             5",
      "button 0..15           1 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 pressed: TRIG B3",
      "numMotionSwitches      4",
      "emo                    0              EMERGENCY STOP",
      "aux AUX1               1              motion switched off",
      "aux AUX2               0              off",
      "numOpSwitches          4",
      "opSwitch TEST          0              released",
      "opSwitch SERV          1              pressed",
      "opSwitch VOLDOWN       0              released",
      "numCoinMechs           2",
      "coinCount 1            7",
      "coinCount 2            2",
      "coinCount 4            0",
  };
  for (const char* row : rows) EXPECT_TRUE(contains(out, row)) << "missing \"" << row << "\" in\n" << out;
}

TEST(KrvctlDriver, RawPrintsTheRecordsFiftyOneIntegersOnOneLine) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  w.setBoard(busyBoard);
  InputClient client;
  ASSERT_TRUE(testing::eventually([&] { return serverHas(client, w.board); }));

  Ctl ctl(w.world(), "input driver --raw");
  ASSERT_EQ(ctl.wait(), 0) << ctl.out();
  std::vector<std::string> lines = ctl.lines();
  // Messages go to the same file, so this count also shows that nothing was printed besides the
  // record.
  ASSERT_EQ(lines.size(), 1u) << ctl.out();
  EXPECT_EQ(numbers(lines[0]), words(w.board)) << lines[0];
}

TEST(KrvctlDriver, WatchPrintsAgainOnlyWhenTheRecordChanges) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  ASSERT_TRUE(testing::eventually([&] { return serverHas(client, w.board); }));
  // Taken before the board changes, since w.board holds the new record by the time the output is
  // compared.
  const std::vector<int32_t> first = words(w.board);

  // The 2 counts prints, so krvctl ends by itself after the second one, and the wait() below
  // succeeds only if the change was noticed.
  Ctl ctl(w.world(), "input driver --raw --watch 2");
  // The first print must be out before the board changes. Otherwise krvctl might see just the
  // changed record and wait for a second change that never comes.
  ASSERT_TRUE(testing::eventually([&] { return ctl.lines().size() == 1; }));
  // Several of krvctl's 100 ms reads of an unchanged record print nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ctl.lines().size(), 1u) << ctl.out();
  w.setBoard([](InputState& s) { s.coinCount[0] = 1; });
  ASSERT_EQ(ctl.wait(), 0) << ctl.out();
  std::vector<std::string> lines = ctl.lines();
  ASSERT_EQ(lines.size(), 2u) << ctl.out();
  EXPECT_EQ(numbers(lines[0]), first);
  EXPECT_EQ(numbers(lines[1]), words(w.board));
}

TEST(KrvctlDriver, WatchReprintsTheTableWithTheChange) {
  testing::BusWorld w;
  ASSERT_TRUE(w.busOk());
  InputClient client;
  ASSERT_TRUE(testing::eventually([&] { return serverHas(client, w.board); }));

  Ctl ctl(w.world(), "input driver --watch 2");
  // This is the last row the table test lists, so the first table is down to its end before the
  // switch changes.
  ASSERT_TRUE(testing::eventually([&] { return contains(ctl.out(), "coinCount 4"); }));
  w.setBoard([](InputState& s) { s.opSwitch[kOpSwitchTest] = 1; });
  ASSERT_EQ(ctl.wait(), 0) << ctl.out();
  const std::string out = ctl.out();
  // A blank line parts the two tables. The old value must stand before it and the new one after
  // it, so finding both values somewhere in the output is not enough.
  const size_t second = out.find("\n\n");
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_TRUE(contains(out.substr(0, second), "opSwitch TEST          0")) << out;
  EXPECT_TRUE(contains(out.substr(second), "opSwitch TEST          1              pressed")) << out;
}

TEST(KrvctlDriver, WithoutADriverNamesTheFileAsNotLoaded) {
  testing::BusWorld w;
  std::string absent = testkit::buildLibDir() + "/in_absent.so";
  writeText(kRootKey, "InputLib", absent);
  ASSERT_TRUE(w.busOk());

  Ctl table(w.world(), "input driver");
  // Having no driver is an answer and not a failure, so both forms exit with 0.
  EXPECT_EQ(table.wait(), 0) << table.out();
  EXPECT_TRUE(contains(table.out(), absent + " (not loaded)")) << table.out();
  EXPECT_TRUE(contains(table.out(), "no driver is bound")) << table.out();
  EXPECT_FALSE(contains(table.out(), "coinCount")) << table.out();

  Ctl raw(w.world(), "input driver --raw");
  EXPECT_EQ(raw.wait(), 0) << raw.out();
  std::vector<std::string> lines = raw.lines();
  // Raw output keeps its full count of integers, all zero, after the message line.
  ASSERT_EQ(lines.size(), 2u) << raw.out();
  EXPECT_EQ(lines[0], "krvctl: no input driver is bound");
  EXPECT_EQ(numbers(lines[1]), std::vector<int32_t>(kInputStateWords, 0));
}

TEST(KrvctlDriver, ExitCodesForAnUnreachableServerAndBadArguments) {
  // Exit code 3 means an unreachable server and 2 bad arguments. No server runs in any of these
  // cases, so a 2 also shows that the arguments are checked before the bus is tried. A --watch
  // without a count is accepted, hence its 3.
  struct Case {
    const char* args;
    bool bus;
    int exitCode;
    const char* text;
  } cases[] = {
      {"input driver", false, 3, "the input server cannot be reached"},
      {"input driver --raw --watch", false, 3, "the input server cannot be reached"},
      {"input driver --watch -1", false, 2, "usage: krvctl"},
      {"input driver --watch x", false, 2, "usage: krvctl"},
      {"input driver 5", false, 2, "usage: krvctl"},
  };
  for (const Case& c : cases) {
    testkit::TestWorld world;  // no PrivateBus: nothing answers at the bus address
    Ctl ctl(world, c.args);
    EXPECT_EQ(ctl.wait(), c.exitCode) << c.args << "\n" << ctl.out();
    EXPECT_TRUE(contains(ctl.out(), c.text)) << c.args << "\n" << ctl.out();
  }
}

}  // namespace
}  // namespace krv::input
