/*
 * Checks that a capture collects formatted debugOut() lines without their trailing newline, and
 * that of two nested captures the inner one alone receives lines until it is destroyed, after
 * which the outer one does.
 */
#include <gtest/gtest.h>

#include "platform/debug_out.h"

using krv::platform::DebugCapture;
using krv::platform::debugOut;

TEST(DebugOut, CapturedLinesAreWholeAndWithoutNewline) {
  DebugCapture capture;
  debugOut("KrvInput: CoinDrop: (+%d) Total=%d\n", 2, 10);
  debugOut("no newline %s", "here");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "KrvInput: CoinDrop: (+2) Total=10");
  EXPECT_EQ(lines[1], "no newline here");
}

TEST(DebugOut, InnerCaptureHidesLinesFromOuterUntilDestroyed) {
  DebugCapture outer;
  {
    DebugCapture inner;
    debugOut("inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  debugOut("outer");
  EXPECT_FALSE(outer.contains("inner"));
  EXPECT_TRUE(outer.contains("outer"));
}
