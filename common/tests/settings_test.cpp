/*
 * Checks the settings calls from inside one test process: a tree of backslash-separated keys whose
 * values are DWORD or text, kept in an SQLite file. Tests usually store something through one call
 * and read it back through another, with 0 as success and a kSettings code as the reason for a
 * refusal. Where the calls themselves would not produce the state a test needs, it opens the same
 * file with sqlite3 and plants a row or a trigger. The tests count on starting with an empty
 * store, which the TestWorld built for them stands for. The SettingsStore tests build that world
 * themselves because they replace the database file or point the store elsewhere.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"

using namespace krv;

namespace {
const char* kKey = "Software\\Korvane\\Test";

// GoogleTest builds a new fixture object for each TEST_F, so the world is made before the body and
// gone after it. That is why tests can reuse the same key and value names, and why some can expect
// a key to be absent at the start.
class Settings : public ::testing::Test {
 protected:
  testkit::TestWorld world;
};
}  // namespace

TEST_F(Settings, DwordWrittenWithoutFormatReadsBackAsItsFourBytesWhateverTheFormat) {
  uint32_t v = 0x3F000000;  // the bytes of 0.5f
  ASSERT_EQ(writeSetting(kKey, "Value", nullptr, &v), 0);
  // The stored type decides here, not the format: "%f" must not convert and "%s" must not write
  // more than the four bytes of out. The cast gives the list one element type, since a bare
  // nullptr has a type of its own.
  for (const char* format : {static_cast<const char*>(nullptr), "%f", "%d", "%s"}) {
    uint32_t out = 0;
    ASSERT_EQ(readSetting(kKey, "Value", format, &out), 0) << (format ? format : "null");
    EXPECT_EQ(out, v) << (format ? format : "null");
  }
}

TEST_F(Settings, FloatFormatCreatesTextAndKeepsItText) {
  float half = 0.5f;
  // No value exists yet, so the format decides the type: 0.5 goes through "%1.6f" and is stored as
  // the text "0.500000".
  ASSERT_EQ(writeSetting(kKey, "MotionScale", "%1.6f", &half), 0);
  char text[512];
  ASSERT_EQ(readSetting(kKey, "MotionScale", nullptr, text), 0);
  EXPECT_STREQ(text, "0.500000");
  float quarter = 0.25f;
  // The new text is shorter than the old one, so the comparison below also shows that nothing of
  // "0.500000" is left behind it.
  ASSERT_EQ(writeSetting(kKey, "MotionScale", "%1.2f", &quarter), 0);
  ASSERT_EQ(readSetting(kKey, "MotionScale", nullptr, text), 0);
  EXPECT_STREQ(text, "0.25");
  float parsed = 0;
  ASSERT_EQ(readSetting(kKey, "MotionScale", "%f", &parsed), 0);
  EXPECT_FLOAT_EQ(parsed, 0.25f);
  // readSetting does not tell which type is stored; readSettingValue does, so it settles that the
  // value stayed text after being read as a float.
  SettingValue raw;
  ASSERT_EQ(readSettingValue(kKey, "MotionScale", raw), 0);
  EXPECT_EQ(raw.type, kSettingText);
}

TEST_F(Settings, ValueKeepsItsFirstTypeWhateverLaterCallersPass) {
  uint32_t seven = 7;
  ASSERT_EQ(writeSetting(kKey, "Count", nullptr, &seven), 0);
  int eight = 8;  // a text format on a DWORD value stores the 4 source bytes raw
  ASSERT_EQ(writeSetting(kKey, "Count", "%d", &eight), 0);
  SettingValue raw;
  ASSERT_EQ(readSettingValue(kKey, "Count", raw), 0);
  EXPECT_EQ(raw.type, kSettingDword);
  EXPECT_EQ(raw.dword, 8u);

  ASSERT_EQ(writeSetting(kKey, "Label", "%s", "abc"), 0);
  // On a little-endian machine these bytes lie in memory as 41 42 43 00. The zero top byte
  // matters: it ends the text, as the source is read as a string and not as four bytes.
  uint32_t bytes = 0x00434241;  // "ABC": a text value takes the source as text
  ASSERT_EQ(writeSetting(kKey, "Label", nullptr, &bytes), 0);
  ASSERT_EQ(readSettingValue(kKey, "Label", raw), 0);
  EXPECT_EQ(raw.type, kSettingText);
  EXPECT_EQ(raw.text, "ABC");
}

TEST_F(Settings, IntegerFormatRoundTripsAsText) {
  int v = -42;
  ASSERT_EQ(writeSetting(kKey, "Hour", "%d", &v), 0);
  int out = 0;
  ASSERT_EQ(readSetting(kKey, "Hour", "%d", &out), 0);
  EXPECT_EQ(out, -42);
  // readText gives its fallback for a DWORD, so getting "-42" shows that the integer was stored as
  // text.
  EXPECT_EQ(readText(kKey, "Hour", ""), "-42");
}

TEST_F(Settings, TextsAreCutTo511CharactersOnWriteAndOnRead) {
  std::string longText(700, 'x');
  ASSERT_EQ(writeSetting(kKey, "Long", "%s", longText.c_str()), 0);
  // Larger than the 512 bytes a read may fill, so that an overrun would land on the '#' marks and
  // be seen instead of damaging other memory. A full read puts 511 characters at 0 to 510 and the
  // terminator at 511, which makes index 512 the first byte that must stay '#'.
  char buffer[600];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(readSetting(kKey, "Long", nullptr, buffer), 0);
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(buffer[512], '#');  // nothing beyond the 512-byte buffer is written

  // A longer text stored by another writer (an import) is still read as 511.
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // SQLite's printf repeats the character as often as the precision says, here 900 times. Going
  // through SQL avoids the cut made on write, so the read below has to make its own.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE vals SET data=printf('%.*c', 900, 'y') WHERE name='Long'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(readSetting(kKey, "Long", nullptr, buffer), 0);
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(buffer[512], '#');
}

TEST_F(Settings, NullNameAndDestinationTestOnlyTheKeysExistence) {
  EXPECT_NE(readSetting(kKey, nullptr, nullptr, nullptr), 0);
  uint32_t one = 1;
  // The write creates the missing levels on the way down, so both Test and Deep exist afterwards
  // although neither holds a value.
  ASSERT_EQ(writeSetting("Software\\Korvane\\Test\\Deep\\Er", "x", nullptr, &one), 0);
  EXPECT_EQ(readSetting(kKey, nullptr, nullptr, nullptr), 0);  // parents were created
  EXPECT_EQ(readSetting("Software\\Korvane\\Test\\Deep", nullptr, nullptr, nullptr), 0);
  // With a name given, the null destination asks for the value instead of the key. The key exists,
  // but x lies two levels further down, so the answer is not found.
  EXPECT_EQ(readSetting(kKey, "x", nullptr, nullptr), kSettingsNotFound);  // value test
  EXPECT_EQ(readSetting("Software\\Korvane\\Test\\Deep\\Er", "x", nullptr, nullptr), 0);
}

TEST_F(Settings, UnnamedValueIsSeparateFromNamedOnes) {
  ASSERT_EQ(writeSetting("Software\\Korvane\\Apps", nullptr, "%s", "Tank"), 0);
  ASSERT_EQ(writeSetting("Software\\Korvane\\Apps", "name", "%s", "other"), 0);
  EXPECT_EQ(readText("Software\\Korvane\\Apps", nullptr, ""), "Tank");
  // A null name and an empty name reach the same unnamed value.
  EXPECT_EQ(readText("Software\\Korvane\\Apps", "", ""), "Tank");
}

TEST_F(Settings, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
  ASSERT_EQ(writeText("Software\\Korvane", "InputLib", "a.dll"), 0);
  EXPECT_EQ(readText("software\\KORVANE", "inputLib", ""), "a.dll");
  // Another spelling must update the existing entry. The loop below looks for the exact first
  // spelling, so a value renamed to INPUTLIB would leave found at 0.
  ASSERT_EQ(writeText("SOFTWARE\\korvane", "INPUTLIB", "b.dll"), 0);
  std::vector<SettingValue> values;
  ASSERT_EQ(enumValues("Software\\Korvane", values), 0);
  int found = 0;
  for (auto& v : values)
    if (v.name == "InputLib") {
      ++found;
      EXPECT_EQ(v.text, "b.dll");
    }
  EXPECT_EQ(found, 1);
  std::vector<std::string> keys;
  // The empty path lists the top level. A single "Software" shows that the differently cased
  // writes made no second top key.
  ASSERT_EQ(enumSubkeys("", keys), 0);
  EXPECT_EQ(keys, std::vector<std::string>{"Software"});
}

TEST_F(Settings, EnumerationSortsSubkeysWithoutCaseAndKeepsValueCreationOrder) {
  for (const char* k : {"b", "C", "a", "B2"}) writeDword((std::string(kKey) + "\\" + k).c_str(), "v", 1);
  for (const char* v : {"zeta", "Alpha", "mid"}) writeDword(kKey, v, 1);
  std::vector<std::string> keys;
  ASSERT_EQ(enumSubkeys(kKey, keys), 0);
  // Plain byte order would put B2 and C before a and b; ignoring case gives a, b, B2, C.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "B2", "C"}));
  std::vector<SettingValue> values;
  ASSERT_EQ(enumValues(kKey, values), 0);
  // The v values written in the subkeys must not show up in the parent's list. This stops the test
  // on a wrong size because the lines below index the list.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "zeta");
  EXPECT_EQ(values[1].name, "Alpha");
  EXPECT_EQ(values[2].name, "mid");
  // A missing key is reported as an error, which callers can tell from a key that has no subkeys.
  EXPECT_EQ(enumSubkeys("Software\\Nothing", keys), kSettingsNotFound);
}

TEST_F(Settings, FailedReadsLeaveTheDestinationUntouched) {
  uint32_t out = 0xDEADBEEF;
  EXPECT_EQ(readSetting("Software\\Korvane\\Absent", "x", nullptr, &out), kSettingsNotFound);
  EXPECT_EQ(readSetting(kRootKey, "Absent", nullptr, &out), kSettingsNotFound);
  writeText(kKey, "Word", "hello");
  int number = 5;
  // "hello" holds no number for "%d", so the read fails with its own code, and number must keep
  // its 5 so that callers can preset a default.
  EXPECT_EQ(readSetting(kKey, "Word", "%d", &number), kSettingsInvalidData);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(out, 0xDEADBEEFu);
}

TEST_F(Settings, DeleteValueAbsentIsNotAnError) {
  // Here even the key is missing, and the delete still succeeds.
  EXPECT_EQ(deleteSetting("Software\\Korvane\\Never", "x"), 0);
  writeDword(kKey, "x", 3);
  // Deletion ignores case too: "X" removes the value written as "x".
  EXPECT_EQ(deleteSetting(kKey, "X"), 0);
  EXPECT_EQ(readSetting(kKey, "x", nullptr, nullptr), kSettingsNotFound);
}

TEST_F(Settings, DeleteTreeRemovesNestedSubkeysThenTheKey) {
  writeDword("Software\\Korvane\\Apps\\Tank", "version", 1);
  writeDword("Software\\Korvane\\Apps\\Tank\\Options\\A", "x", 1);
  writeDword("Software\\Korvane\\Apps\\Tank\\Options\\B\\C", "x", 1);
  // A sibling of the deleted key, there to show that the delete stays inside its own tree.
  writeDword("Software\\Korvane\\Apps\\Other", "x", 1);
  ASSERT_EQ(deleteSettingsTree("Software\\Korvane\\Apps\\Tank"), 0);
  EXPECT_EQ(readSetting("Software\\Korvane\\Apps\\Tank", nullptr, nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readSetting("Software\\Korvane\\Apps\\Tank\\Options\\B\\C", nullptr, nullptr, nullptr), kSettingsNotFound);
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\Other", "x", 0), 1u);
  // Unlike deleteSetting, deleting a tree that is already gone is reported as not found.
  EXPECT_EQ(deleteSettingsTree("Software\\Korvane\\Apps\\Tank"), kSettingsNotFound);
  // Writing again after the delete starts fresh.
  writeDword("Software\\Korvane\\Apps\\Tank\\Options", "y", 2);
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\Tank\\Options", "x", 0), 0u);
}

TEST_F(Settings, DeleteTreeStopsAndReportsASubkeyItCannotDelete) {
  writeDword("Software\\Korvane\\Apps\\Tank\\Locked", "x", 1);
  writeDword("Software\\Korvane\\Apps\\Tank\\Open", "x", 1);
  // A subkey the store refuses to remove (as a protected key would be).
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // The trigger is stored in the database file, so it also acts on the connection the settings
  // calls use. It aborts any delete of the row named Locked, while Open beside it could be
  // deleted; a tree delete that kept partial work could lose Open.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER keep BEFORE DELETE ON keys WHEN old.name='Locked' "
                         "BEGIN SELECT RAISE(ABORT, 'locked'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  int rc = deleteSettingsTree("Software\\Korvane\\Apps\\Tank");
  EXPECT_NE(rc, 0);
  // Nothing was removed: the whole tree is still there.
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\Tank\\Open", "x", 0), 1u);
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\Tank\\Locked", "x", 0), 1u);
}

// The first call finds no counter and makes it 1, the second makes it 2. The value is kept under
// the Log key, where the last line reads it.
TEST_F(Settings, IncrementCounterCountsFromAbsent) {
  EXPECT_EQ(incrementCounter("SafeModeResets"), 0);
  EXPECT_EQ(incrementCounter("SafeModeResets"), 0);
  EXPECT_EQ(readDword("Software\\Korvane\\Log", "SafeModeResets", 0), 2u);
}

TEST_F(Settings, TypedHelpersNeverMixTypes) {
  writeText(kKey, "Text", "12");
  // readDword does not parse text: "12" is stored, yet the caller gets its fallback 99.
  EXPECT_EQ(readDword(kKey, "Text", 99), 99u);
  writeDword(kKey, "Text", 30);  // stays text, holds the number
  EXPECT_EQ(readText(kKey, "Text", ""), "30");
  writeDword(kKey, "Word", 5);
  EXPECT_EQ(readText(kKey, "Word", "none"), "none");
  // The text is converted to fit the existing DWORD, with the 0x prefix understood as hexadecimal,
  // so "0x10" is stored as 16.
  writeText(kKey, "Word", "0x10");  // stays DWORD
  EXPECT_EQ(readDword(kKey, "Word", 0), 16u);
}

TEST_F(Settings, FlushSucceedsAndKeepsEverything) {
  writeDword(kKey, "a", 1);
  EXPECT_EQ(flushSettings(), 0);
  EXPECT_EQ(readDword(kKey, "a", 0), 1u);
}

TEST(SettingsStore, UnusableDatabaseGivesStoreFailureNotACrash) {
  testkit::TestWorld world;
  // A folder where the database file should be: it cannot be opened.
  closeSettingsStore();
  // The store has to be closed before this, because an open database could go on working through
  // its descriptor after the file is unlinked, and the folder would never be met.
  std::filesystem::remove(world.settingsFile());
  std::filesystem::create_directory(world.settingsFile());
  uint32_t v = 1;
  EXPECT_EQ(writeSetting(kKey, "a", nullptr, &v), kSettingsStoreFailure);
  EXPECT_EQ(readSetting(kKey, "a", nullptr, &v), kSettingsStoreFailure);
  // This removes the folder, which works only while it is empty. The write after it must succeed:
  // an earlier failure to open is not remembered, and a new database is made at the path.
  std::filesystem::remove(world.settingsFile());
  EXPECT_EQ(writeSetting(kKey, "a", nullptr, &v), 0);
}

// Reading never makes a store: an empty file stays empty and reads fail; a writer takes
// an empty file as a new store (a creator killed before its first commit leaves one).
// A file that holds something else is refused either way and never changed.
TEST(SettingsStore, AnEmptyFileIsNoStoreForReadersAndAForeignFileIsNeverTouched) {
  testkit::TestWorld world;
  const std::string empty = world.path("empty.db"), foreign = world.path("foreign.txt");
  testkit::writeFile(empty, "");
  testkit::writeFile(foreign, std::string(4096, 'z'));
  // Other stores are named in a copy of this process, which may change its environment;
  // the copy answers with the number of the first check that failed.
  EXPECT_EQ(testkit::runInChildProcess([&] {
              uint32_t v = 0;
              // The calls follow the changed variable without the store being closed first.
              // Changing it only in the child leaves the parent on its world's store.
              setenv("KRV_SETTINGS", empty.c_str(), 1);
              if (readSetting(kKey, "a", nullptr, &v) != kSettingsNotAStore) return 1;
              std::vector<std::string> keys;
              if (enumSubkeys("", keys) != kSettingsNotAStore) return 2;
              // Checked before the write below, which is the first call allowed to fill the file.
              if (std::filesystem::file_size(empty) != 0u) return 3;
              v = 5;
              if (writeSetting(kKey, "a", nullptr, &v) != 0) return 4;
              if (readDword(kKey, "a", 0) != 5u) return 5;

              setenv("KRV_SETTINGS", foreign.c_str(), 1);
              if (readSetting(kKey, "a", nullptr, &v) != kSettingsNotAStore) return 6;
              if (writeSetting(kKey, "a", nullptr, &v) != kSettingsNotAStore) return 7;
              return 0;
            }),
            0);
  EXPECT_EQ(testkit::readFile(foreign), std::string(4096, 'z'));
  // The child's 5 went into the file it had named, so the parent still gets the fallback 0.
  EXPECT_EQ(readDword(kKey, "a", 0), 0u) << "the world's own store was not written";
}

// A name with a control character cannot be written to an export file, so it is refused
// where it would enter the store; one already there (from an older store) can still be
// read and deleted.
TEST_F(Settings, NamesWithControlCharactersAreRefusedButOldOnesCanBeReadAndDeleted) {
  uint32_t v = 1;
  for (const char* bad : {"line\nbreak", "tab\tname", "bell\x07", "del\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(writeSetting(kKey, bad, nullptr, &v), kSettingsInvalidParameter);
    EXPECT_EQ(writeSetting((std::string(kKey) + "\\" + bad).c_str(), "x", nullptr, &v), kSettingsInvalidParameter);
    std::vector<SettingsChange> changes(1);
    changes[0].kind = SettingsChange::Kind::kSetValue;
    changes[0].key = kKey;
    changes[0].value = {bad, kSettingDword, 1, ""};
    // Starts at a number that cannot be an index in a list of one, so the 0 found afterwards must
    // have been set by the call.
    size_t failed = 99;
    EXPECT_EQ(applySettingsChanges(changes, &failed), kSettingsInvalidParameter);
    EXPECT_EQ(failed, 0u);
    changes[0].kind = SettingsChange::Kind::kCreateKey;
    // The bad name sits in the middle of the path here, so checking the last part alone would not
    // be enough.
    changes[0].key = std::string(kKey) + "\\" + bad + "\\Below";
    EXPECT_EQ(applySettingsChanges(changes, &failed), kSettingsInvalidParameter);
  }
  std::vector<SettingValue> values;
  // Even kKey is absent, so the refused writes did not leave parent keys behind.
  ASSERT_EQ(enumValues(kKey, values), kSettingsNotFound);  // nothing was created

  ASSERT_EQ(writeSetting(kKey, "good", nullptr, &v), 0);
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // Copies the key and data of "good" under a name holding a real newline, which the settings
  // calls would refuse. Since "good" holds 1, the planted value reads as 1.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO vals(key, name, type, data) SELECT key, 'old\nname', 4, data FROM vals WHERE name='good'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(readDword(kKey, "old\nname", 0), 1u);
  EXPECT_EQ(deleteSetting(kKey, "old\nname"), 0);
  EXPECT_EQ(readSetting(kKey, "old\nname", nullptr, nullptr), kSettingsNotFound);
}

// The registry's limits: key names of 255 characters, value names of 16,383, keys 512
// levels deep. Beyond them nothing is created.
TEST_F(Settings, KeysAndNamesBeyondTheRegistrysLimitsAreRefused) {
  // Builds a path of n levels: "Software" is the first and each "\k" adds one, so levels(3) gives
  // Software\k\k.
  auto levels = [](size_t n) {
    std::string path = "Software";
    for (size_t i = 1; i < n; ++i) path += "\\k";
    return path;
  };
  std::string e255;
  for (int i = 0; i < 255; ++i) e255 += "\xc3\xa9";  // 255 characters, 510 bytes
  // Pairs on both sides of each limit. The character limit is for one key name, not the whole
  // path: levels(512) is 8 + 511 * 2 = 1030 characters long and is accepted. The accented name
  // shows that characters are counted, not bytes.
  const struct {
    std::string key, name;
    int result;
  } cases[] = {
      {levels(512), "v", 0},
      {levels(513), "v", kSettingsInvalidParameter},
      {levels(600), "v", kSettingsInvalidParameter},
      {std::string(kKey) + "\\" + std::string(255, 'n'), "v", 0},
      {std::string(kKey) + "\\" + e255, "v", 0},
      {std::string(kKey) + "\\" + std::string(256, 'n'), "v", kSettingsInvalidParameter},
      {kKey, std::string(16383, 'v'), 0},
      {kKey, std::string(16384, 'v'), kSettingsInvalidParameter},
  };
  uint32_t one = 1;
  for (const auto& c : cases) {
    // Prints the lengths, since the names themselves can run to thousands of characters.
    SCOPED_TRACE(std::to_string(c.key.size()) + " " + std::to_string(c.name.size()));
    EXPECT_EQ(writeSetting(c.key.c_str(), c.name.c_str(), nullptr, &one), c.result);
    // Looking up a name beyond the limits answers not found, not invalid parameter; an accepted
    // one must exist.
    EXPECT_EQ(readSetting(c.key.c_str(), c.name.c_str(), nullptr, nullptr), c.result ? kSettingsNotFound : 0);
  }
  // The same limits for a group of changes (an import).
  std::vector<SettingsChange> change(1);
  change[0].kind = SettingsChange::Kind::kCreateKey;
  change[0].key = levels(513);
  // The index of the failed change is optional, so null is passed where only the result matters.
  EXPECT_EQ(applySettingsChanges(change, nullptr), kSettingsInvalidParameter);
  change[0].key = std::string(kKey) + "\\" + std::string(256, 'n');
  EXPECT_EQ(applySettingsChanges(change, nullptr), kSettingsInvalidParameter);
  change[0].kind = SettingsChange::Kind::kSetValue;
  change[0].key = kKey;
  change[0].value = {std::string(16384, 'v'), kSettingDword, 1, ""};
  EXPECT_EQ(applySettingsChanges(change, nullptr), kSettingsInvalidParameter);
  // The first case above created all 512 levels, so the level missing here is exactly the refused
  // one.
  EXPECT_EQ(readSetting(levels(513).c_str(), nullptr, nullptr, nullptr), kSettingsNotFound);
}
