/*
 * Checks the error record as a pair of values in the settings store, LastErrorCode and
 * LastErrorMessage, written by setError and read back by getError. Each test opens its own
 * TestWorld first, so it begins with no record and nothing carries over between tests.
 */
#include "common/error_record.h"

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/testing/test_world.h"

namespace krv {
namespace {

// Asks only for the status, since getError's 0 would look the same for a deleted code and a stored
// zero.
bool valueExists(const char* name) { return readSetting(kRootKey, name, nullptr, nullptr) == kSettingsOk; }

TEST(ErrorRecord, SetWritesCodeAndMessageAndGetReadsThem) {
  testkit::TestWorld world;
  setError(35 | kErrorFlagError, "Game not set up");
  std::string message;
  EXPECT_EQ(getError(&message), 35u | kErrorFlagError);
  EXPECT_EQ(message, "Game not set up");
  EXPECT_EQ(readDword(kRootKey, "LastErrorCode", 0), 35u | kErrorFlagError);
}

TEST(ErrorRecord, CodeZeroWithMessageDeletesBothValues) {
  testkit::TestWorld world;
  setError(7, "old");
  setError(0, "ignored");
  EXPECT_FALSE(valueExists("LastErrorCode"));
  EXPECT_FALSE(valueExists("LastErrorMessage"));
  // The filled string shows that getError leaves the buffer alone when there is no record; with a
  // code but no message, as in the next test, it empties it.
  std::string message = "untouched";
  EXPECT_EQ(getError(&message), 0u);
  EXPECT_EQ(message, "untouched");
}

TEST(ErrorRecord, NonzeroCodeWithoutMessageDeletesTheOldMessage) {
  testkit::TestWorld world;
  setError(7, "old");
  setError(8, nullptr);
  EXPECT_TRUE(valueExists("LastErrorCode"));
  EXPECT_FALSE(valueExists("LastErrorMessage"));
  std::string message = "x";
  EXPECT_EQ(getError(&message), 8u);
  EXPECT_EQ(message, "");
}

TEST(ErrorRecord, AbsentRecordReadsAsNoErrorAndNullBufferIsAllowed) {
  testkit::TestWorld world;
  EXPECT_EQ(getError(nullptr), 0u);
  setError(kErrorFlagNotice | 3, "notice");
  EXPECT_EQ(getError(nullptr), kErrorFlagNotice | 3);
}

TEST(ErrorRecord, LongMessageIsCutToTheStoreLimit) {
  testkit::TestWorld world;
  std::string longText(2000, 'e');
  setError(1, longText.c_str());
  std::string message;
  EXPECT_EQ(getError(&message), 1u);
  EXPECT_EQ(message, longText.substr(0, kSettingTextMax));
}

}  // namespace
}  // namespace krv
