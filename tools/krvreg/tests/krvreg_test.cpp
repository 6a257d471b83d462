/*
 * Runs the built krvreg program on throwaway stores and checks its exit status, its output and
 * what the store holds afterwards. The usual path is to fill the store in this process, run krvreg
 * as a child on the same file, then read the values back or export again. The text from exportAll
 * serves as a snapshot: equal text before and after means that a refused command changed nothing.
 * Where a test needs names or depths that the store no longer takes, it inserts the rows through
 * SQLite. Two tests run krvreg as another user and are skipped without root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "tools/krvreg/reg_text.h"

using namespace krv;

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";

using testkit::ProgramRun;
using testkit::readFile;
using testkit::writeFile;

// Runs the real krvreg on the world's settings file (inherited through KRV_SETTINGS).
ProgramRun runKrvreg(const testkit::TestWorld& world, const std::vector<std::string>& args, const std::string& input = "") {
  return testkit::runProgram(testkit::buildBinDir() + "/krvreg", args, world.dir(), {}, input);
}

// The whole store as krvreg exports it.
std::string exportAll(const testkit::TestWorld& world) {
  // Only EXPECT works here: the ASSERT macros return without a value, which does not compile in a
  // function that returns a string.
  ProgramRun r = runKrvreg(world, {"export"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Counts line feeds, so an error message of one finished line gives 1. Tests use this to see that
// a message is neither missing nor spread over several lines.
int lineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Writes the byte-order mark FF FE and then each unit with its low byte first, so U+00FC becomes
// FC 00. Characters above U+FFFF are already two units in a u16string, and an unpaired surrogate
// passes through unchanged, which one test below relies on.
std::string utf16le(const std::u16string& s) {
  std::string out = "\xff\xfe";
  for (char16_t c : s) {
    out.push_back(char(c & 0xff));
    out.push_back(char(c >> 8));
  }
  return out;
}

// A store with every kind of content the format has to carry.
void fillStore() {
  // The writes go to the store of the current TestWorld, so one has to exist before this is
  // called.
  writeText("Software\\Korvane", "RootPath", "/opt/korvane");
  writeDword("Software\\Korvane", "CoinsPerPlay", 8);
  // The largest DWORD shows whether all eight hex digits survive and whether a sign slips in on
  // the way.
  writeDword("Software\\Korvane", "ResetHour", 0xffffffff);
  // The empty name is the unnamed value, which an export writes as @.
  writeText("Software\\Korvane\\Apps", "", "Launch");
  // Holds both characters that need an escape in quoted text, the backslash and the double quote.
  writeText("Software\\Korvane\\Apps\\Demo", "cmdline", "C:\\Games\\Demo\\demo.exe \"-x\"");
  writeText("Software\\Korvane\\Apps\\Demo", "name", "Grüße 😀");
  // The line break forces the hex(1) form, since quoted text has to stay on its line.
  writeText("Software\\Korvane\\Apps\\Demo", "notes", "two\nlines");
  writeText("Software\\Korvane\\Apps\\Demo", "empty", "");
  writeDword("Software\\Korvane\\Log\\Demo\\Audits", "Games", 3);
  // Writing a value cannot give a key without values, so Mixer is created by a change of its own.
  // It shows that an export keeps empty keys.
  std::vector<SettingsChange> emptyKey(1);
  emptyKey[0].kind = SettingsChange::Kind::kCreateKey;
  emptyKey[0].key = "Software\\Korvane\\Mixer";
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(applySettingsChanges(emptyKey, nullptr), 0);
}

// Each TEST_F gets a new object of this class and with it a new world, so no test sees the
// settings of another.
class Krvreg : public ::testing::Test {
 protected:
  testkit::TestWorld world;
};

}  // namespace

// Uses no fixture because it needs two worlds one after the other. The inner scope ends the first
// before the second is made, so only the exported text carries over.
TEST(KrvregRoundTrip, ExportImportExportGivesTheSameText) {
  std::string first;
  {
    testkit::TestWorld world;
    fillStore();
    first = exportAll(world);
  }
  EXPECT_NE(first.find("[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n@=\"Launch\"\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\"cmdline\"=\"C:\\\\Games\\\\Demo\\\\demo.exe \\\"-x\\\"\"\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\"ResetHour\"=dword:ffffffff\n"), std::string::npos);
  EXPECT_NE(first.find("\"notes\"=hex(1):"), std::string::npos);  // a line break cannot be quoted
  // A key without values is its key line followed directly by the blank line.
  EXPECT_NE(first.find("[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Mixer]\n\n"), std::string::npos);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the header.
  EXPECT_EQ(first.rfind(kHeader, 0), 0u);

  // Into an empty store (the next world), and over the same content.
  testkit::TestWorld fresh;
  writeFile(fresh.path("all.reg"), first);
  ProgramRun r = runKrvreg(fresh, {"import", fresh.path("all.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equal text covers more than the values: the spelling of the keys and the creation order of the
  // values must come back too, since the export shows both.
  EXPECT_EQ(exportAll(fresh), first);
  EXPECT_EQ(readText("Software\\Korvane\\Apps\\Demo", "notes", ""), "two\nlines");
  // The second import meets values that already exist with the same types. It must neither report
  // a type conflict nor change the order.
  r = runKrvreg(fresh, {"import", fresh.path("all.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(exportAll(fresh), first);
}

TEST_F(Krvreg, ExportOfOneKeyUsesItsStoredSpellingAndWritesAFile) {
  fillStore();
  // The path is given in a different letter case and with the short hive name. The expected text
  // below has the stored spelling and the long hive name instead.
  ProgramRun r = runKrvreg(world, {"export", "hklm\\software\\korvane\\APPS", "-o", world.path("apps.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  // With -o the text goes to the file alone, so standard output stays empty.
  EXPECT_EQ(r.out, "");
  std::string text = readFile(world.path("apps.reg"));
  EXPECT_EQ(text.rfind(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n@=\"Launch\"\n\n"
                                              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps\\Demo]\n", 0), 0u) << text;
  // Log is a sibling of Apps, so finding it here would mean that the export went beyond the key
  // asked for.
  EXPECT_EQ(text.find("Log"), std::string::npos);
  ProgramRun missing = runKrvreg(world, {"export", "Software\\Nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(lineCount(missing.err), 1);
}

// Each case puts a bad line where it must stop the import, then checks the message and compares
// the store with the snapshot.
TEST_F(Krvreg, BrokenImportChangesNothingAndNamesTheLine) {
  fillStore();
  std::string before = exportAll(world);
  const std::string good = std::string(kHeader) +
                           "[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"  // line 3
                           "\"RootPath\"=\"/elsewhere\"\n"              // line 4
                           "\"New\"=dword:00000001\n"                   // line 5
                           "[-HKEY_LOCAL_MACHINE\\Software\\Korvane\\Log]\n"  // line 6
                           "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n";  // line 7
  const struct {
    // The two hex(2) cases differ in kind: "0g" is not a hex byte, while 41,00 continued with 42
    // gives three valid bytes, and UTF-16 text needs an even number.
    std::string file;
    int line;
    // The last two cases parse well and fail only while being applied. "" names the unnamed value
    // of Apps, which fillStore stored as the text "Launch", so a DWORD is refused. In the other,
    // "new" is the same value as "New" from the line before, because letter case does not count.
    const char* reason;
  } cases[] = {
      {good + "\"x\"=\"C:\\Games\"\n", 8, "unknown escape \\G"},
      {good + "\"x\"=\"open\n", 8, "unterminated quoted string"},
      {good + "\"x\"=dword:123456789\n", 8, "bad DWORD"},
      {good + "\"x\"=dword:zz\n", 8, "bad DWORD"},
      {good + "\"x\"=hex(2):41,0g\n", 8, "bad hex byte"},
      {good + "\"x\"=hex(2):41,00,\\\n  42\n", 8, "even number of bytes"},
      {good + "\"x\"=maybe\n", 8, "unknown value data"},
      {good + "\"x\"\n", 8, "expected '='"},
      {good + "[HKEY_LOCAL_MACHINE\\Software\n", 8, "closing ']'"},
      {good + "[Software\\Korvane]\n", 8, "must start with HKEY_LOCAL_MACHINE"},
      {good + "garbage\n", 8, "not a key, value or comment line"},
      {good + "\"x\ty\"=\"1\"\n", 8, "holds a control character"},
      {good + "[-HKEY_LOCAL_MACHINE]\n", 8, "whole settings store"},
      {good + "[-HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n\"y\"=\"1\"\n", 9, "after a key deletion"},
      {std::string(kHeader) + "\"x\"=\"1\"\n", 3, "before any [key] line"},
      {"Windows Registry Editor Version 4.00\n", 1, "not a registry file"},
      // Well formed, but the store refuses it while applying: everything before rolls back.
      {good + "\"\"=dword:00000001\n", 8, "is stored as text and keeps its type"},
      {std::string(kHeader) + "[HKLM\\Software\\Korvane]\n\"New\"=\"a\"\n\"new\"=dword:00000002\n", 5,
       "keeps its type; delete it first (\"new\"=-)"},
  };
  for (const auto& c : cases) {
    writeFile(world.path("bad.reg"), c.file);
    ProgramRun r = runKrvreg(world, {"import", world.path("bad.reg")});
    EXPECT_EQ(r.status, 1) << c.reason;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // The message has to name both the file and the line, in this form, so that it can be found in
    // an editor.
    EXPECT_NE(r.err.find("bad.reg: line " + std::to_string(c.line) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    // Comparing the whole store also catches changes outside the keys that the case names.
    EXPECT_EQ(exportAll(world), before) << c.reason;
  }
  // The good part alone applies.
  writeFile(world.path("good.reg"), good);
  // Shows that the lines shared by the cases are valid in themselves, so the failures above came
  // from what was appended.
  ASSERT_EQ(runKrvreg(world, {"import", world.path("good.reg")}).status, 0);
  EXPECT_EQ(readText("Software\\Korvane", "RootPath", ""), "/elsewhere");
  // The value name is null, so this asks about the key itself; a nonzero code means that it is
  // gone.
  EXPECT_NE(readSetting("Software\\Korvane\\Log", nullptr, nullptr, nullptr), 0);
}

TEST_F(Krvreg, ImportsUtf16LittleEndianWithCrLfAndContinuedLines) {
  // The last value is split in the middle of its bytes: 43 00 3a 00 5c 00 and 47 00 00 00 join to
  // "C:\G" and a terminator. The backslash must count as a continuation although CR LF follows it,
  // and the leading spaces of the next line must be ignored.
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps\\Demo]\r\n"
      u"\"name\"=\"Grüße \U0001F600\"\r\n"
      u"\"count\"=dword:0000002a\r\n"
      u"\"path\"=hex(2):43,00,3a,00,5c,00,\\\r\n"
      u"  47,00,00,00\r\n";
  writeFile(world.path("u16.reg"), utf16le(text));
  ProgramRun r = runKrvreg(world, {"import", world.path("u16.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  // U+1F600 is a surrogate pair in the file and has to arrive as one character of four UTF-8
  // bytes, not as two halves.
  EXPECT_EQ(readText("Software\\Korvane\\Apps\\Demo", "name", ""), "Grüße 😀");
  EXPECT_EQ(readDword("Software\\Korvane\\Apps\\Demo", "count", 0), 42u);
  EXPECT_EQ(readText("Software\\Korvane\\Apps\\Demo", "path", ""), "C:\\G");

  // A broken UTF-16 file names its line too.
  std::u16string broken = u"REGEDIT4\r\n[HKLM\\A]\r\n\"x\"=\"";
  // A string literal may not contain a lone surrogate, so it is added as a number. The quote that
  // follows it is no low surrogate, which leaves it unpaired.
  broken.push_back(char16_t(0xD800));
  broken += u"\"\r\n";
  writeFile(world.path("bad16.reg"), utf16le(broken));
  r = runKrvreg(world, {"import", world.path("bad16.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3: unpaired UTF-16 surrogate"), std::string::npos) << r.err;
}

TEST_F(Krvreg, ExpandableTextImportsAsTextUpToItsTerminator) {
  // "%RootPath%\bin" in UTF-16LE with its terminator, as regedit writes hex(2).
  std::string file = std::string(kHeader) +
                     "[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
                     "\"Tools\"=hex(2):25,00,52,00,6f,00,6f,00,74,00,50,00,61,00,74,00,68,00,25,00,5c,00,\\\n"
                     "  62,00,69,00,6e,00,00,00\n"
                     "\"Empty\"=hex(2):\n";
  writeFile(world.path("x.reg"), file);
  ProgramRun r = runKrvreg(world, {"import", world.path("x.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  SettingValue v;
  ASSERT_EQ(readSettingValue("Software\\Korvane", "Tools", v), 0);
  // The store has no expandable type of its own, so hex(2) becomes plain text and %RootPath% stays
  // as written instead of being replaced.
  EXPECT_EQ(v.type, kSettingText);
  EXPECT_EQ(v.text, "%RootPath%\\bin");
  // No bytes at all means an empty text and not a missing value; the default "absent" would show
  // the difference.
  EXPECT_EQ(readText("Software\\Korvane", "Empty", "absent"), "");
}

TEST_F(Krvreg, DeletionsRemoveValuesAndWholeKeysAndAbsentOnesAreFine) {
  fillStore();
  // Three of the five deletions aim at something that does not exist: the value NeverThere, the
  // key NeverThere and the unnamed value of Audits. The import has to succeed all the same and
  // carry out the others.
  std::string file = std::string(kHeader) +
                     "[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n"
                     "\"CoinsPerPlay\"=-\n"
                     "\"NeverThere\"=-\n"
                     "[-HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n"
                     "[-HKEY_LOCAL_MACHINE\\Software\\Korvane\\NeverThere]\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Log\\Demo\\Audits]\n"
                     "@=-\n";
  writeFile(world.path("del.reg"), file);
  ProgramRun r = runKrvreg(world, {"import", world.path("del.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readSetting("Software\\Korvane", "CoinsPerPlay", nullptr, nullptr), 0);
  // RootPath lies beside the deleted value and must survive.
  EXPECT_EQ(readSetting("Software\\Korvane", "RootPath", nullptr, nullptr), 0);
  EXPECT_NE(readSetting("Software\\Korvane\\Apps", nullptr, nullptr, nullptr), 0);
  // Demo is not named in the file; it goes because its parent Apps is deleted with its subkeys.
  EXPECT_NE(readSetting("Software\\Korvane\\Apps\\Demo", nullptr, nullptr, nullptr), 0);
  // Deleting the unnamed value must leave the named values of the same key in place.
  EXPECT_EQ(readDword("Software\\Korvane\\Log\\Demo\\Audits", "Games", 0), 3u);
}

TEST_F(Krvreg, OtherHivesAndForeignTypesAreRefusedWithTheirLine) {
  fillStore();
  std::string before = exportAll(world);
  const struct {
    std::string body;
    int line;
    const char* reason;
  } cases[] = {
      {"[HKEY_CURRENT_USER\\Software\\Korvane]\n", 3, "hive HKEY_CURRENT_USER refused"},
      {"[HKLM\\Software\\Korvane]\n[-HKCU\\Software]\n", 4, "hive HKCU refused"},
      {"[HKLM\\Software\\Korvane]\n\"b\"=hex:01,02\n", 4, "type hex (binary) is not one the settings store has"},
      {"[HKLM\\Software\\Korvane]\n\"m\"=hex(7):41,00,00,00,00,00\n", 4, "type hex(7) (multi-string)"},
      {"[HKLM\\Software\\Korvane]\n\"q\"=hex(b):01,00,00,00,00,00,00,00\n", 4, "type hex(b) (QWORD)"},
  };
  for (const auto& c : cases) {
    writeFile(world.path("t.reg"), kHeader + c.body);
    ProgramRun r = runKrvreg(world, {"import", world.path("t.reg")});
    EXPECT_EQ(r.status, 1);
    // The reason must follow the line number directly, so the message starts with the hive or the
    // type that was refused.
    EXPECT_NE(r.err.find("line " + std::to_string(c.line) + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(exportAll(world), before);
  }
  // A key given on the command line passes the same hive check, but there is no file and so no
  // line to name.
  ProgramRun q = runKrvreg(world, {"query", "HKEY_USERS\\x"});
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.err.find("hive HKEY_USERS refused"), std::string::npos);
}

TEST_F(Krvreg, ImportReadsStandardInputAndRegedit4Header) {
  // The file name "-" stands for standard input, which the last argument of runKrvreg supplies.
  ProgramRun r = runKrvreg(world, {"import", "-"}, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n\"A\"=\"b\"\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText("Software\\Korvane", "A", ""), "b");
  // A file that cannot be opened gives one line and status 1, like a file with an error in it.
  r = runKrvreg(world, {"import", world.path("missing.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lineCount(r.err), 1);
}

TEST_F(Krvreg, QueryAddAndDeleteOnTheCommandLine) {
  // The value may be given in hex: 0x10 is stored as 16, which the query below prints in decimal.
  ASSERT_EQ(runKrvreg(world, {"add", "Software\\Korvane", "CoinsPerPlay", "--dword", "0x10"}).status, 0);
  // A negative number wraps to 32 bits, so -1 is stored as 0xffffffff.
  ASSERT_EQ(runKrvreg(world, {"add", "HKLM\\Software\\Korvane", "ResetHour", "--dword", "-1"}).status, 0);
  ASSERT_EQ(runKrvreg(world, {"add", "Software\\Korvane\\Apps", "@", "--text", "Launch"}).status, 0);
  EXPECT_EQ(readDword("Software\\Korvane", "ResetHour", 0), 0xffffffffu);

  // Asking for one value prints just its content, without name or quotes, and finds it in any
  // letter case.
  EXPECT_EQ(runKrvreg(world, {"query", "software\\korvane", "coinsperplay"}).out, "16\n");
  EXPECT_EQ(runKrvreg(world, {"query", "Software\\Korvane\\Apps", "@"}).out, "Launch\n");
  // Without a value name the query lists the key: values in their export form, subkeys indented
  // and ending in a backslash.
  ProgramRun list = runKrvreg(world, {"query", "Software\\Korvane"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\"CoinsPerPlay\"=dword:00000010\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("    Apps\\\n"), std::string::npos) << list.out;

  // add follows the same rule as import: a value keeps its type until it is deleted, and the
  // refused attempt leaves 16 in place.
  ProgramRun conflict = runKrvreg(world, {"add", "Software\\Korvane", "CoinsPerPlay", "--text", "8"});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_NE(conflict.err.find("keeps its type"), std::string::npos);
  EXPECT_EQ(readDword("Software\\Korvane", "CoinsPerPlay", 0), 16u);

  ASSERT_EQ(runKrvreg(world, {"delete", "Software\\Korvane", "CoinsPerPlay"}).status, 0);
  EXPECT_EQ(runKrvreg(world, {"query", "Software\\Korvane", "CoinsPerPlay"}).status, 1);
  // Unlike a deletion in an import file, deleting an absent value on the command line is an error.
  EXPECT_EQ(runKrvreg(world, {"delete", "Software\\Korvane", "CoinsPerPlay"}).status, 1);
  ASSERT_EQ(runKrvreg(world, {"delete", "Software\\Korvane\\Apps", "--key"}).status, 0);
  EXPECT_NE(readSetting("Software\\Korvane\\Apps", nullptr, nullptr, nullptr), 0);
  // HKLM alone is the top of the store, and deleting that is refused.
  EXPECT_EQ(runKrvreg(world, {"delete", "HKLM", "--key"}).status, 1);
}

TEST_F(Krvreg, UsageIsLinuxLike) {
  ProgramRun help = runKrvreg(world, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: krvreg [--settings FILE] COMMAND [ARGUMENTS]\n", 0), 0u);
  EXPECT_EQ(runKrvreg(world, {"import", "--help"}).status, 0);
  // 4294967296 is 2 to the power of 32, one more than a DWORD can hold, and "12x" starts as a
  // number but does not end as one. Both count as wrong usage with status 2, not as a failed
  // command with status 1.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"frobnicate"}, {"--bogus"}, {"add", "K", "N", "--float", "1"}, {"add", "K", "N", "--dword", "12x"},
      {"add", "K", "N", "--dword", "4294967296"}, {"import"}, {"query"}, {"export", "A", "B"},
  };
  for (const auto& args : wrong) {
    ProgramRun r = runKrvreg(world, args);
    // The first entry has no arguments at all, so args[0] may only be read after the check for
    // empty.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Krvreg, SettingsOptionChoosesTheDatabase) {
  std::string other = world.path("other.db");
  ASSERT_EQ(runKrvreg(world, {"--settings", other, "add", "Software\\Korvane", "X", "--dword", "5"}).status, 0);
  // Reads in this process go to the world's own store, so the default 0 shows that the value 5
  // went elsewhere.
  EXPECT_EQ(readDword("Software\\Korvane", "X", 0), 0u);  // not in the world's store
  EXPECT_EQ(runKrvreg(world, {"--settings", other, "query", "Software\\Korvane", "X"}).out, "5\n");
}

TEST_F(Krvreg, LookingAtAMissingStoreFailsWithoutCreatingIt) {
  // The folder is missing as well as the file, so creating a store here would leave two traces.
  std::string missing = world.path("nowhere/settings.db");
  for (const char* command : {"query", "export"}) {
    std::vector<std::string> args{"--settings", missing, command};
    // query needs a key to look at, while export without one means the whole store. Leaving the
    // key out would end in a usage error instead.
    if (std::string(command) == "query") args.push_back("Software\\Korvane");
    ProgramRun r = runKrvreg(world, args);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("no settings store at"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(world.path("nowhere"))) << command;
  }
}

// Looking at a file that is not a store (an empty file, a text file, another program's
// database) says so and leaves the file exactly as it was.
TEST_F(Krvreg, LookingAtAnEmptyOrForeignFileRefusesItAndLeavesItAlone) {
  sqlite3* db = nullptr;
  std::string other = world.path("other.sqlite");
  // This file is a valid SQLite database with a foreign table, so being readable as a database is
  // not enough to pass as a store.
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the file is read and krvreg starts, so that no open connection of this process
  // plays a part.
  sqlite3_close(db);
  writeFile(world.path("empty.db"), "");
  writeFile(world.path("notes.txt"), "RootPath=/opt/korvane\n");
  for (const std::string& file : {world.path("empty.db"), world.path("notes.txt"), other}) {
    const std::string before = readFile(file);
    // The loop takes copies, because the body changes the command for each file.
    for (std::vector<std::string> command : {std::vector<std::string>{"query", "Software\\Korvane"},
                                             std::vector<std::string>{"export"}}) {
      // The option goes before the command, which moves the command's name to index 2; the message
      // below uses that.
      command.insert(command.begin(), {"--settings", file});
      ProgramRun r = runKrvreg(world, command);
      EXPECT_EQ(r.status, 1) << file << " " << command[2];
      EXPECT_EQ(r.err, "krvreg: " + file + " is not a settings store (error 1017)\n") << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(readFile(file), before) << file;
    // SQLite keeps a write-ahead log under this name, so the file would show that krvreg had
    // opened the database for more than looking.
    EXPECT_FALSE(std::filesystem::exists(file + "-wal")) << file;
  }
  // Another program's database is never changed, not even by a write.
  ProgramRun add = runKrvreg(world, {"--settings", other, "add", "Software\\Korvane", "X", "--dword", "1"});
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("is not a settings store"), std::string::npos) << add.err;
}

// A name with a line break or another control character is refused where it would enter;
// one that is already in the store (an older store) costs the export only that value or
// key: the rest is written, the skipped ones are named, and the exit status says so.
TEST_F(Krvreg, ControlCharactersInNamesAreRefusedAndAnExportSkipsOnlyTheValuesThatHaveThem) {
  fillStore();
  ProgramRun add = runKrvreg(world, {"add", "Software\\Korvane", "two\nlines", "--text", "x"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(lineCount(add.err), 1) << add.err;
  // The line break is shown as a backslash and an n, which keeps the message on one line.
  EXPECT_NE(add.err.find("value name \"two\\nlines\" holds a control character"), std::string::npos) << add.err;
  add = runKrvreg(world, {"add", "Software\\Korvane\\a\tb", "x", "--dword", "1"});
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("key name \"a\\tb\" holds a control character"), std::string::npos) << add.err;
  EXPECT_EQ(readSetting("Software\\Korvane", "two\nlines", nullptr, nullptr), kSettingsNotFound);

  writeFile(world.path("tab.reg"), std::string(kHeader) + "[HKLM\\Software\\Korvane]\n\"a\tb\"=\"x\"\n");
  ProgramRun imp = runKrvreg(world, {"import", world.path("tab.reg")});
  EXPECT_EQ(imp.status, 1);
  EXPECT_NE(imp.err.find("line 4: value name \"a\\tb\" holds a control character"), std::string::npos) << imp.err;
  writeFile(world.path("tabkey.reg"), std::string(kHeader) + "[HKLM\\Software\\Korvane\\a\tb]\n");
  imp = runKrvreg(world, {"import", world.path("tabkey.reg")});
  EXPECT_EQ(imp.status, 1);
  EXPECT_NE(imp.err.find("line 3: key name \"a\\tb\" holds a control character"), std::string::npos) << imp.err;

  // Taken before the bad rows go in. An export that skips exactly those rows must give this text
  // again.
  const std::string clean = exportAll(world);
  // Names an older store may hold, put in behind the store's back.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // The rows are found by their lower-case path, whatever the spelling of the name. Bad Key gets a
  // child with an ordinary name, Below, which must disappear from the export along with its
  // parent.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO vals(key, name, type, data) SELECT id, 'bad\nname', 1, 'x' FROM keys WHERE path='software\\korvane';"
                         "INSERT INTO keys(parent, name, path) SELECT id, 'Bad\nKey', 'software\\korvane\\bad\nkey' FROM keys WHERE path='software\\korvane';"
                         "INSERT INTO keys(parent, name, path) SELECT id, 'Below', 'software\\korvane\\bad\nkey\\below' FROM keys WHERE path='software\\korvane\\bad\nkey';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "to a file" : "to standard output");
    std::vector<std::string> args{"export"};
    if (toFile) args.insert(args.end(), {"-o", world.path("all.reg")});
    ProgramRun r = runKrvreg(world, args);
    // Status 1 does not mean that nothing was written: the text is complete except for the skipped
    // names, as the next check shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(toFile ? readFile(world.path("all.reg")) : r.out, clean);
    // One line for the value and one for the key. Below gets none of its own, since the message
    // for its parent covers the subkeys.
    EXPECT_EQ(lineCount(r.err), 2) << r.err;
    EXPECT_NE(r.err.find("skipped value \"bad\\nname\" of [HKEY_LOCAL_MACHINE\\Software\\Korvane]"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipped key [HKEY_LOCAL_MACHINE\\Software\\Korvane\\Bad\\nKey] with its subkeys"),
              std::string::npos)
        << r.err;
  }
}

// A cabinet's export may hold a text longer than the 511 characters the store's read
// operations give: it imports whole, reads give its first 511, and it exports whole again.
TEST_F(Krvreg, ALongTextImportsWholeAndReadsGiveItsFirst511Characters) {
  std::string text;
  // Repeating digits make the position of a cut visible in a failed comparison. They are ASCII, so
  // characters and bytes count the same.
  for (int i = 0; text.size() < 600; ++i) text += std::to_string(i % 10);
  writeFile(world.path("long.reg"), std::string(kHeader) + "[HKLM\\Software\\Korvane\\Apps\\Demo]\n\"cmdline\"=\"" +
                                        text + "\"\n");
  ProgramRun r = runKrvreg(world, {"import", world.path("long.reg")});
  ASSERT_EQ(r.status, 0) << r.err;
  SettingValue whole;
  ASSERT_EQ(readSettingValue("Software\\Korvane\\Apps\\Demo", "cmdline", whole), 0);
  EXPECT_EQ(whole.text, text);
  // readSetting is given no buffer size, so the caller has to provide room for the longest text it
  // returns and the terminator.
  char buffer[kSettingTextMax + 1];
  ASSERT_EQ(readSetting("Software\\Korvane\\Apps\\Demo", "cmdline", nullptr, buffer), 0);
  EXPECT_EQ(std::string(buffer), text.substr(0, kSettingTextMax));
  EXPECT_NE(exportAll(world).find("\"cmdline\"=\"" + text + "\"\n"), std::string::npos);
  // The command line gives the whole text, not the shortened one that readSetting returns.
  EXPECT_EQ(runKrvreg(world, {"query", "Software\\Korvane\\Apps\\Demo", "cmdline"}).out, text + "\n");
}

// A key 600 levels deep (the store takes 512) is refused with its line; one that an
// older store holds is left out of an export, which stays small and names it.
TEST_F(Krvreg, AKeyDeeperThan512LevelsIsRefusedOnImportAndAddAndSkippedOnExport) {
  fillStore();
  const std::string before = exportAll(world);
  std::string deep = "HKEY_LOCAL_MACHINE\\Software";
  // Software is the first level and the loop adds 599 more, which makes the 600 in the message.
  for (int i = 1; i < 600; ++i) deep += "\\k";
  writeFile(world.path("deep.reg"), std::string(kHeader) + "[" + deep + "]\n\"x\"=dword:00000001\n");
  ProgramRun r = runKrvreg(world, {"import", world.path("deep.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3: key is 600 levels deep; the store takes at most 512"), std::string::npos) << r.err;
  EXPECT_EQ(exportAll(world), before);
  r = runKrvreg(world, {"add", deep, "x", "--dword", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("key is 600 levels deep"), std::string::npos) << r.err;
  // 256 characters is one above the limit for a single name, while the depth is only two levels.
  writeFile(world.path("long.reg"), std::string(kHeader) + "[HKLM\\Software\\" + std::string(256, 'k') + "]\n");
  r = runKrvreg(world, {"import", world.path("long.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3: key name \"kkkk"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("has 256 characters; the store takes at most 255"), std::string::npos) << r.err;

  // A chain of 600 keys below Log, as a store made before the limit could hold.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // Log is at level 3 and was created by fillStore, so the first insert below finds its parent.
  std::string path = "software\\korvane\\log";
  for (int i = 0; i < 600; ++i) {
    std::string parent = path;
    path += "\\k";
    // Each row takes its parent's id from the row inserted in the turn before, so the order of the
    // inserts matters. The chain ends at level 603.
    std::string sql = "INSERT INTO keys(parent, name, path) SELECT id, 'k', '" + path + "' FROM keys WHERE path='" + parent + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);
  r = runKrvreg(world, {"export"});
  EXPECT_EQ(r.status, 1);
  // The export writes the chain down to level 512 and skips the key at level 513 with all that is
  // below it, so one message covers the rest.
  EXPECT_EQ(lineCount(r.err), 1) << r.err.substr(0, 300);
  EXPECT_NE(r.err.find("with its subkeys: it is deeper than 512 levels"), std::string::npos) << r.err.substr(0, 300);
  // The full path of the skipped key has more than 500 components and would exceed this by far, so
  // the limit shows that the message shortens it.
  EXPECT_LT(r.err.size(), 400u);
  EXPECT_NE(r.out.find("[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Log\\Demo]"), std::string::npos);
  // The part that could be written imports again, into a store of its own.
  writeFile(world.path("back.reg"), r.out);
  // env sets KRV_SETTINGS for this one child, so the import goes to fresh.db and not to the
  // world's store, where the same keys already exist.
  ProgramRun back = testkit::runProgram("/usr/bin/env",
                                        {"KRV_SETTINGS=" + world.path("fresh.db"), testkit::buildBinDir() + "/krvreg",
                                         "import", world.path("back.reg")},
                                        world.dir());
  EXPECT_EQ(back.status, 0) << back.err;
}

TEST_F(Krvreg, BatchOfChangesIsAllOrNothing) {
  writeDword("Software\\Korvane", "Count", 1);
  // The order matters: Count is stored as a DWORD, so the last change could not make it text
  // without the deletion before it. Its name is spelled "count" there, because letter case does
  // not count. Deleting the absent key must not stop the batch.
  std::vector<SettingsChange> changes(4);
  changes[0].kind = SettingsChange::Kind::kSetValue;
  changes[0].key = "Software\\Korvane\\New";
  changes[0].value = {"A", kSettingText, 0, "a"};
  changes[1].kind = SettingsChange::Kind::kDeleteKey;
  changes[1].key = "Software\\Korvane\\Absent";
  changes[2].kind = SettingsChange::Kind::kDeleteValue;
  changes[2].key = "Software\\Korvane";
  changes[2].value.name = "Count";
  changes[3].kind = SettingsChange::Kind::kSetValue;
  changes[3].key = "Software\\Korvane";
  changes[3].value = {"count", kSettingText, 0, "now text"};  // allowed: deleted just before
  size_t failed = 99;
  ASSERT_EQ(applySettingsChanges(changes, &failed), 0);
  EXPECT_EQ(readText("Software\\Korvane", "Count", ""), "now text");
  EXPECT_EQ(readText("Software\\Korvane\\New", "A", ""), "a");

  std::vector<SettingsChange> bad(2);
  bad[0].kind = SettingsChange::Kind::kSetValue;
  bad[0].key = "Software\\Korvane\\Other";
  // This change is valid by itself. It must still be undone when the second one is refused, and
  // failed then holds the index 1 of the one to blame.
  bad[0].value = {"B", kSettingDword, 7, ""};
  bad[1].kind = SettingsChange::Kind::kSetValue;
  bad[1].key = "Software\\Korvane";
  bad[1].value = {"Count", kSettingDword, 1, ""};  // stored as text
  EXPECT_EQ(applySettingsChanges(bad, &failed), kSettingsInvalidData);
  EXPECT_EQ(failed, 1u);
  EXPECT_NE(readSetting("Software\\Korvane\\Other", nullptr, nullptr, nullptr), 0);

  std::vector<SettingsChange> top(1);
  top[0].kind = SettingsChange::Kind::kDeleteKey;
  // The empty key is the top of the store, and a batch may not delete that.
  top[0].key = "";
  EXPECT_EQ(applySettingsChanges(top, &failed), kSettingsInvalidParameter);
  EXPECT_EQ(readText("Software\\Korvane", "Count", ""), "now text");
}

// An operator's own account may read the store it is not allowed to change.
TEST_F(Krvreg, AUserWhoMayOnlyReadTheStoreQueriesAndExportsButCannotChangeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run krvreg as another user";
  // The other account reaches the world through the test process's folder above it.
  ASSERT_EQ(chmod(testkit::testProcessDir().c_str(), 0755), 0);
  // Both folders need the right to enter for other users; with one of them closed, krvreg could
  // not reach the store at all.
  ASSERT_EQ(chmod(world.dir().c_str(), 0755), 0);
  fillStore();
  // --clear-groups drops the groups inherited from root. Without it the child could still have
  // rights through one of them.
  auto asNobody = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", testkit::buildBinDir() + "/krvreg"});
    return testkit::runProgram("/usr/bin/setpriv", args, world.dir());
  };
  ProgramRun q = asNobody({"query", "Software\\Korvane", "CoinsPerPlay"});
  // 126 and 127 are the usual codes for a program that cannot be executed or is not found, for
  // example when the build folder is closed to nobody. That says nothing about the store, so the
  // test is skipped.
  if (q.status == 126 || q.status == 127) GTEST_SKIP() << "krvreg cannot run as nobody here";
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "8\n");
  ProgramRun e = asNobody({"export"});
  EXPECT_EQ(e.status, 0) << e.err;
  // Reading as another user must give exactly the text that root gets.
  EXPECT_EQ(e.out, exportAll(world));
  ProgramRun a = asNobody({"add", "Software\\Korvane", "CoinsPerPlay", "--dword", "1"});
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.err.find("is read-only for this user or on this medium"), std::string::npos) << a.err;
  EXPECT_EQ(readDword("Software\\Korvane", "CoinsPerPlay", 0), 8u);
}

// A user outside the group korvane is told which path refused and what to do, for every
// command, whether the folder or the file itself is closed to them; nothing aborts.
TEST_F(Krvreg, AUserOutsideTheGroupIsToldToJoinItInsteadOfAnAbort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run krvreg as another user";
  ASSERT_EQ(chmod(testkit::testProcessDir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(world.dir().c_str(), 0755), 0);
  // The store gets a folder of its own, whose mode can change while the world around it stays
  // open.
  const std::string folder = world.dir() + "/store";
  const std::string store = folder + "/settings.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ProgramRun made = runKrvreg(world, {"--settings", store, "add", "Software\\Korvane", "CoinsPerPlay", "--dword", "4"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto asNobody = [&](const std::string& settings, std::vector<std::string> args) {
    args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", testkit::buildBinDir() + "/krvreg",
                               "--settings", settings});
    return testkit::runProgram("/usr/bin/setpriv", args, world.dir());
  };
  struct Case {
    const char* what;
    mode_t folderMode, fileMode;
    // settings is the path given to krvreg, and refused is the path its message has to blame. In a
    // closed folder that is the folder, even if the file is named; in an open folder with a closed
    // file it is the file.
    std::string settings, refused;
  };
  const Case cases[] = {
      {"folder closed", 0700, 0600, store, folder},
      {"file closed", 0755, 0600, store, store},
      {"new store in a closed folder", 0700, 0600, folder + "/new.db", folder},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"query", "Software\\Korvane"}, {"export"}, {"add", "Software\\Korvane", "X", "--dword", "1"},
      {"delete", "Software\\Korvane", "CoinsPerPlay"}, {"import", "-"}};
  for (const Case& c : cases) {
    // The modes are set anew for each case, because the case before left its own behind. This
    // process is root and can still change the file in a closed folder.
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(chmod(store.c_str(), c.fileMode), 0);
    for (const auto& command : commands) {
      const bool looking = command[0] == "query" || command[0] == "export";
      if (looking && c.settings != store) continue;  // looking at no store says so (tested above)
      ProgramRun r = asNobody(c.settings, command);
      if (r.status == 126 || r.status == 127) GTEST_SKIP() << "krvreg cannot run as nobody here";
      SCOPED_TRACE(std::string(c.what) + ": " + command[0]);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(c.refused + ": Permission denied; join the group korvane"), std::string::npos) << r.err;
      // An uncaught exception typically prints a message with this word, so it would show an abort
      // in place of a proper error.
      EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    }
  }
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// A coin or price setting changed while the input server runs is not yet the server's:
// krvreg says so and what to do; other values, or no running server, give no note.
TEST_F(Krvreg, ACoinSettingChangedWhileTheInputServerRunsSaysARestartIsNeeded) {
  const std::string file = world.path("coins.reg");
  writeFile(file, std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n\"CoinsPerPulse1\"=dword:00000002\n");
  // CoinsPerPlay under Apps is not the setting of the same name under Korvane, so this file must
  // give no note. Its "dword:2" also shows that fewer than eight digits are accepted.
  writeFile(world.path("other.reg"), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Apps]\n\"CoinsPerPlay\"=dword:2\n");
  struct Case {
    std::vector<std::string> args;
    bool serverRuns, noted;
  };
  // The second row spells key and value in lower case and must still be recognised. The fourth
  // repeats the first setting without a running server, and the fifth changes another value of the
  // same key while one runs.
  const Case cases[] = {
      {{"add", "Software\\Korvane", "CoinsPerPlay", "--dword", "4"}, true, true},
      {{"add", "HKLM\\software\\korvane", "coinspercontinue", "--dword", "2"}, true, true},
      {{"import", file}, true, true},
      {{"add", "Software\\Korvane", "CoinsPerPlay", "--dword", "5"}, false, false},
      {{"add", "Software\\Korvane", "RootPath", "--text", "/opt/korvane"}, true, false},
      {{"import", world.path("other.reg")}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    // This test process stands for a running server: a live process id.
    writeDword("Software\\Korvane", "InputProcID", c.serverRuns ? uint32_t(getpid()) : 0u);
    ProgramRun r = runKrvreg(world, c.args);
    // The note goes to the error output, but the change was made, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("restart the servers: KrvKill") != std::string::npos, c.noted) << r.err;
  }
  // Only coins.reg writes this value, so the import took effect although it came with a note.
  EXPECT_EQ(readDword("Software\\Korvane", "CoinsPerPulse1", 0), 2u);
}
