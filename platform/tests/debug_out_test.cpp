/*
 * Checks how debug output is captured, ranked and marked for the journal. The first tests run in
 * the process and read lines back through a DebugCapture, or call the priority and journal-stream
 * helpers directly. The last one needs the real standard error, so it forks a child, lets it write
 * into a pipe and compares the raw bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/debug_out.h"

using krv::platform::DebugCapture;
using krv::platform::debugOut;

TEST(DebugOut, CapturedLinesAreWholeAndWithoutNewline) {
  DebugCapture capture;
  debugOut("KrvInput: CoinDrop: (+%d) Total=%d\n", 2, 10);
  // Without a trailing newline the call still yields one whole line, so both calls read back in
  // the same form.
  debugOut("no newline %s", "here");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "KrvInput: CoinDrop: (+2) Total=10");
  EXPECT_EQ(lines[1], "no newline here");
}

TEST(DebugOut, InnerCaptureHidesLinesFromOuterUntilDestroyed) {
  DebugCapture outer;
  {
    // Captures nest: the innermost one takes the line. Its scope must end before "outer" is
    // written, or that line would not reach the outer capture.
    DebugCapture inner;
    debugOut("inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  debugOut("outer");
  EXPECT_FALSE(outer.contains("inner"));
  EXPECT_TRUE(outer.contains("outer"));
}

TEST(DebugOut, LinePriorityIsReadFromTheWording) {
  struct Case {
    const char* line;
    int priority;
  };
  // The numbers are syslog levels: 3 error, 4 warning, 6 information. Wording that looks alike can
  // rank differently: "Permission denied" after a failed open is 3, while "not permitted" with a
  // fallback priority is 4.
  const Case cases[] = {
      {"KrvInput: serving com.korvane.Input", 6},
      {"KrvInput: CoinDrop: (+2) Total=10", 6},
      {"KrvInput: cannot serve com.korvane.Input on the bus: no bus", 3},
      {"KrvMotion: the bus connection was lost: reset", 3},
      {"settings: open failed: Permission denied", 3},
      {"Input card (IOCARD) failure.", 3},
      {"GCI: Error reading the board", 3},
      {"MotionDriver: highest priority not permitted; running at SCHED_FIFO 50", 4},
      {"Warning: tuning value out of range", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(krv::platform::debugLinePriority(c.line), c.priority) << c.line;
}

TEST(DebugOut, JournalStreamIsKnownByDeviceAndInode) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fds[1], &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // Same device, inode one higher, so a check that compared only the device would fail here.
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(krv::platform::isJournalStream(mine.c_str(), fds[1]));
  EXPECT_FALSE(krv::platform::isJournalStream(other.c_str(), fds[1]));
  // A null pointer is what getenv returns for an unset variable; it must count as no journal.
  EXPECT_FALSE(krv::platform::isJournalStream(nullptr, fds[1]));
  EXPECT_FALSE(krv::platform::isJournalStream("garbage", fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
}

// Under journald a line carries its priority prefix; elsewhere it stands as written. The
// child process points standard error at a pipe and names it as journald would.
TEST(DebugOut, LinesToTheJournalCarryTheirPriority) {
  auto linesWritten = [](bool journal) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      struct stat st {};
      ::fstat(STDERR_FILENO, &st);
      // Taken after dup2, so device and inode are those of the pipe now serving as standard error,
      // in the "device:inode" form journald uses.
      std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      if (journal) ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
      else ::unsetenv("JOURNAL_STREAM");
      debugOut("KrvInput: serving com.korvane.Input");
      debugOut("KrvInput: cannot serve com.korvane.Input on the bus: no bus");
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now; while it stayed open, read would never report end
    // of file and the loop would hang.
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
  };
  // The child passes its lines without a newline, so the output adds one to each, with or without
  // the prefix.
  EXPECT_EQ(linesWritten(true),
            "<6>KrvInput: serving com.korvane.Input\n<3>KrvInput: cannot serve com.korvane.Input on the bus: no bus\n");
  EXPECT_EQ(linesWritten(false),
            "KrvInput: serving com.korvane.Input\nKrvInput: cannot serve com.korvane.Input on the bus: no bus\n");
}
