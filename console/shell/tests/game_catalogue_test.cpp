// The game catalogue on the real store in a private world: the records as installers
// write them, the launch order, the availability message, the selection with its
// sounds and colour depth, bad records, and removal with its folder and uninstaller.
#include "console/shell/game_catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/debug_out.h"

namespace krv::console {
namespace {

namespace fs = std::filesystem;

// Joins the apps key and the game's key with a backslash, so "bare" becomes
// "Software\Korvane\Apps\bare". The result is the same text that a loaded record carries in
// settingsKey.
std::string appKey(const std::string& key) { return std::string(kAppsKey) + "\\" + key; }

// Writes a game record the way an installer does.
void addGame(const std::string& key, int32_t priority, const std::string& type = "Game") {
  writeText(appKey(key).c_str(), "name", "Name of " + key);
  writeText(appKey(key).c_str(), "type", type);
  // The store holds unsigned 32-bit numbers, so a negative priority goes in as its two's
  // complement form and has to come back signed: -3 is written as 4294967293 and loaded as -3.
  writeDword(appKey(key).c_str(), "launchPriority", uint32_t(priority));
  // Zero marks the game as installed. Tests that need a removed game write uint32_t(-1) over it
  // afterwards.
  writeDword(appKey(key).c_str(), "installState", 0);
}

// Flattens the catalogue to its keys in their current order, so one comparison checks order, count
// and identity together.
std::vector<std::string> keysOf(const gameCatalogue& c) {
  std::vector<std::string> out;
  for (const gameRecord& r : c.records()) out.push_back(r.key);
  return out;
}

// The selection is the unnamed value of the apps key, which is why the name is null. A missing
// value reads as an empty text, so tests compare with "" to see that nothing was selected.
std::string selection() { return readText(kAppsKey, nullptr, ""); }
// Tells a missing value from one that merely equals a default, which readText and readDword cannot
// do. The null outputs mean that only the result code is of interest.
bool rootHas(const char* name) { return readSetting(kRootKey, name, nullptr, nullptr) == kSettingsOk; }

TEST(GameRecord, MissingValuesTakeTheirDefaults) {
  testkit::TestWorld world;
  // One value is enough to make the key exist. The rest of the record has to come from the
  // defaults.
  writeDword(appKey("bare").c_str(), "appid", 77);
  gameRecord r = loadGameRecord("bare");
  EXPECT_EQ(r.key, "bare");
  EXPECT_EQ(r.name, "bare");  // shown by its key
  EXPECT_FALSE(r.ride);
  EXPECT_EQ(r.path, "");
  // The default priority is 1 and not 0, because 0 means disabled. Together with the default
  // installState of 0 it makes a bare record count as enabled below.
  EXPECT_EQ(r.launchPriority, 1);
  EXPECT_FLOAT_EQ(r.version, 0.0f);
  EXPECT_EQ(r.installState, 0u);
  EXPECT_EQ(r.appid, 77u);
  EXPECT_EQ(r.settingsKey, "Software\\Korvane\\Apps\\bare");
  EXPECT_TRUE(r.enabled());
  EXPECT_EQ(supportedBitDepths(r), kGameDefaultBitDepth);
}

TEST(GameRecord, EveryStoredFieldIsLoadedWhateverTheCaseOfItsName) {
  testkit::TestWorld world;
  const std::string k = appKey("race");
  writeText(k.c_str(), "Name", "Road Race");
  writeText(k.c_str(), "TYPE", "Ride");
  writeText(k.c_str(), "path", "C:\\Rides\\race");
  writeText(k.c_str(), "launchGame", "C:\\Rides\\race\\race.exe -full");
  writeText(k.c_str(), "launchAttract", "C:\\Rides\\race\\race.exe -attract");
  writeText(k.c_str(), "launchBitmap", "race.bmp");
  // A negative priority shows that the number is turned back into a signed one on loading; read as
  // unsigned it would be a huge positive priority.
  writeDword(k.c_str(), "launchPriority", uint32_t(-3));
  writeText(k.c_str(), "version", "1.250000");
  writeDword(k.c_str(), "linkable", 1);
  writeDword(k.c_str(), "installState", 0);
  writeDword(k.c_str(), "APPID", 4242);
  gameRecord r = loadGameRecord("race");
  EXPECT_EQ(r.name, "Road Race");
  EXPECT_TRUE(r.ride);
  EXPECT_EQ(r.path, "C:\\Rides\\race");
  EXPECT_EQ(r.launchGame, "C:\\Rides\\race\\race.exe -full");
  EXPECT_EQ(r.launchAttract, "C:\\Rides\\race\\race.exe -attract");
  EXPECT_EQ(r.launchBitmap, "race.bmp");
  EXPECT_EQ(r.launchPriority, -3);
  // The version is stored as text and parsed to a float. 1.25 has an exact binary form, so the
  // parsing adds no rounding of its own.
  EXPECT_FLOAT_EQ(r.version, 1.25f);
  EXPECT_EQ(r.linkable, 1u);
  EXPECT_EQ(r.appid, 4242u);
  EXPECT_EQ(supportedBitDepths(r), kRideDefaultBitDepth);
  // "Ride" is compared with case.
  writeText(k.c_str(), "type", "ride");
  // The record is loaded again because a gameRecord is a copy of what the store held at loading
  // time and does not follow later writes.
  EXPECT_FALSE(loadGameRecord("race").ride);
}

// Enabled games come first by rising signed priority, ties are broken by the bytes of the key, and
// priority 0 goes to the end whatever its numeric place. In the first row c has 1, a and b share 2
// and are split by key, and z with 0 is last. In the second row -1 comes before 5, while 0 follows
// both. "B" precedes "a" because its byte value is lower.
TEST(GameCatalogue, OrderIsByPriorityThenKeyBytesWithDisabledLast) {
  struct Rec {
    const char* key;
    int32_t priority;
  };
  struct Case {
    const char* what;
    std::vector<Rec> records;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"priorities 2, 0, 1, 2", {{"b", 2}, {"z", 0}, {"c", 1}, {"a", 2}}, {"c", "a", "b", "z"}},
      {"signed priorities", {{"p", 5}, {"n", -1}, {"o", 0}}, {"n", "p", "o"}},
      {"a prefix comes first", {{"ab", 1}, {"a", 1}, {"abc", 1}}, {"a", "ab", "abc"}},
      {"keys compare with case", {{"a", 1}, {"B", 1}}, {"B", "a"}},
      {"disabled games ordered by key", {{"y", 0}, {"x", 0}, {"w", 3}}, {"w", "x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The records are built in memory, so this test needs no store and checks the sorting apart
    // from the loading.
    std::vector<gameRecord> records;
    for (const Rec& r : c.records) {
      gameRecord g;
      g.key = r.key;
      g.launchPriority = r.priority;
      records.push_back(g);
    }
    gameCatalogue cat(records);
    // Records handed to the constructor are sorted by this explicit call. buildCatalogue needs no
    // such call from its users: the tests below read its result as already ordered.
    cat.order();
    EXPECT_EQ(keysOf(cat), c.expected);
  }
}

// The edge cases of the catalogue and the launch selection, one row each.
TEST(GameCatalogue, LaunchSelectionCases) {
  // One row of the table: setUp fills a fresh store before the catalogue is built, and check looks
  // at the catalogue, the launch result and the store afterwards.
  struct Case {
    const char* what;
    std::function<void(testkit::TestWorld&)> setUp;
    std::function<void(const gameCatalogue&, bool launched)> check;
  };
  // Creates the real folder in lower case below the world's root but stores a Windows path for it.
  // A test that uses it therefore also depends on "C:\Games\solo" being resolved to "games/solo"
  // under the root.
  auto gameFolder = [](testkit::TestWorld& w, const std::string& key) {
    std::string dir = w.root() + "/games/" + key;
    fs::create_directories(dir);
    writeText(appKey(key).c_str(), "path", "C:\\Games\\" + key);
    return dir;
  };
  const Case cases[] = {
      {"records with priorities 2, 0, 1, 2 order c, a, b, z and several enabled select Launch",
       [](testkit::TestWorld&) {
         addGame("b", 2);
         addGame("z", 0);
         addGame("c", 1);
         addGame("a", 2);
       },
       [](const gameCatalogue& cat, bool launched) {
         // The games were added as b, z, c, a, so this order can come from neither creation order
         // nor plain key order.
         EXPECT_EQ(keysOf(cat), (std::vector<std::string>{"c", "a", "b", "z"}));
         EXPECT_TRUE(launched);
         // Three games are enabled here, so the front end is selected and the player can choose.
         // With exactly one enabled, the selection is that game's own key, as the next row shows.
         EXPECT_EQ(selection(), "Launch");
       }},
      {"one enabled game with a coin sound and no credit sound",
       [&](testkit::TestWorld& w) {
         addGame("solo", 1);
         // A disabled game must not count towards the choice between "Launch" and a single game;
         // if it did, "solo" would not be selected directly.
         addGame("off", 0);
         testkit::writeFile(gameFolder(w, "solo") + "/coin.wav", "RIFF");
         writeText(kRootKey, "CreditSound", "C:\\Games\\old\\credit.wav");  // from an earlier selection
         writeText(kRootKey, "CoinSound", "C:\\Games\\old\\coin.wav");
       },
       [](const gameCatalogue&, bool launched) {
         EXPECT_TRUE(launched);
         EXPECT_EQ(selection(), "solo");
         // The file is found in the local folder, but the setting keeps the Windows form of the
         // path as the record gave it.
         EXPECT_EQ(readText(kRootKey, "CoinSound", ""), "C:\\Games\\solo\\coin.wav");
         // The folder has no credit.wav, so the value left by the earlier selection must be
         // deleted. If it stayed, the old game's credit sound would remain configured for the new
         // one.
         EXPECT_FALSE(rootHas("CreditSound"));
       }},
      {"both sounds of a game installed under a local path",
       [](testkit::TestWorld& w) {
         addGame("local", 1);
         std::string dir = w.root() + "/games/local";
         fs::create_directories(dir);
         // The trailing slash is deliberate: the expected sound paths below contain a single slash
         // before the file name, so joining must not double it.
         writeText(appKey("local").c_str(), "path", dir + "/");
         testkit::writeFile(dir + "/coin.wav", "RIFF");
         testkit::writeFile(dir + "/credit.wav", "RIFF");
       },
       [](const gameCatalogue&, bool) {
         // The check is not given the world, so it takes the root from the store. The comparison
         // works because RootPath holds the same folder that setUp got from root().
         std::string root = readText(kRootKey, "RootPath", "");
         EXPECT_EQ(readText(kRootKey, "CoinSound", ""), root + "/games/local/coin.wav");
         EXPECT_EQ(readText(kRootKey, "CreditSound", ""), root + "/games/local/credit.wav");
       }},
      {"three enabled games with bitDepth 0x10, 0x10, 0x30 give 16 bits",
       [](testkit::TestWorld&) {
         // The colour depth is stored only when the cabinet's hardware is known. Rows that expect
         // a BitDepth therefore set HardwareVersion, and the development PC row leaves it out.
         writeDword(kRootKey, "HardwareVersion", 2);
         // The values are bit masks in which 0x10 stands for 16 bits, and 0x10 is the one bit that
         // all three games share. The first element names std::pair so that the list's type can be
         // deduced; the bare braces after it rely on that.
         for (auto [k, bits] : {std::pair{"g1", 0x10u}, {"g2", 0x10u}, {"g3", 0x30u}}) {
           addGame(k, 1);
           writeDword(appKey(k).c_str(), "bitDepth", bits);
         }
       },
       [](const gameCatalogue&, bool) {
         EXPECT_EQ(selection(), "Launch");
         EXPECT_EQ(readDword(kRootKey, "BitDepth", 0), 16u);
       }},
      {"a lone ride without bitDepth gives 32 bits",
       [](testkit::TestWorld&) {
         writeDword(kRootKey, "HardwareVersion", 1);
         // Starting from 16 proves that the value is really replaced; the ride default has to turn
         // it into 32.
         writeDword(kRootKey, "BitDepth", 16);
         addGame("coaster", 1, "Ride");
       },
       [](const gameCatalogue&, bool) {
         EXPECT_EQ(selection(), "coaster");
         EXPECT_EQ(readDword(kRootKey, "BitDepth", 0), 32u);
       }},
      {"a lone game without bitDepth gives 16 bits",
       [](testkit::TestWorld&) {
         writeDword(kRootKey, "HardwareVersion", 1);
         addGame("shooter", 1);
       },
       [](const gameCatalogue&, bool) { EXPECT_EQ(readDword(kRootKey, "BitDepth", 0), 16u); }},
      {"BitDepthForced 32 replaces the chosen 16",
       [](testkit::TestWorld&) {
         writeDword(kRootKey, "HardwareVersion", 1);
         writeDword(kRootKey, "BitDepth", 16);
         // A game without its own bitDepth would get 16, and 16 is also the stored value, so a
         // result of 32 can only come from the forced setting.
         writeDword(kRootKey, "BitDepthForced", 32);
         addGame("shooter", 1);
       },
       [](const gameCatalogue&, bool) { EXPECT_EQ(readDword(kRootKey, "BitDepth", 0), 32u); }},
      {"BitDepthForced 24 forces nothing",
       [](testkit::TestWorld&) {
         writeDword(kRootKey, "HardwareVersion", 1);
         // 24 is not accepted as a forced depth, so the choice falls back to the 16 bits the game
         // would get anyway.
         writeDword(kRootKey, "BitDepthForced", 24);
         addGame("shooter", 1);
       },
       [](const gameCatalogue&, bool) { EXPECT_EQ(readDword(kRootKey, "BitDepth", 0), 16u); }},
      {"on a development PC the colour depth is left alone",
       [](testkit::TestWorld&) { addGame("shooter", 1); },
       [](const gameCatalogue&, bool) { EXPECT_FALSE(rootHas("BitDepth")); }},
      {"no game key at all names the Software Upgrade page",
       [](testkit::TestWorld&) {},
       [](const gameCatalogue& cat, bool launched) {
         EXPECT_EQ(cat.size(), 0u);
         EXPECT_FALSE(launched);
         std::string message;
         // getError returns the code and fills in the text, so both are checked from one call. The
         // wording matters because it names the operator page to go to, and that page depends on
         // whether a game is installed at all.
         EXPECT_EQ(getError(&message), kNoGamesErrorCode);
         EXPECT_EQ(message,
                   "\nNo games are available.\n\nEnter the \"Software Upgrade\" page\nin the Operator Console");
         EXPECT_EQ(selection(), "");
       }},
      {"installed games all disabled name the Launcher Selection page",
       [](testkit::TestWorld&) {
         addGame("a", 0);
         addGame("gone", 1);
         // This game has a priority that would enable it, but it is not installed, so it cannot be
         // launched. "a" is installed and disabled, which is what leads to the "enabled" message
         // and not the "available" one.
         writeDword(appKey("gone").c_str(), "installState", uint32_t(-1));
       },
       [](const gameCatalogue&, bool launched) {
         EXPECT_FALSE(launched);
         std::string message;
         EXPECT_EQ(getError(&message), kNoGamesErrorCode);
         EXPECT_EQ(message,
                   "\nNo games are enabled.\n\nEnter the \"Launcher Selection\" page\nfrom the \"Game Options\" "
                   "page\nin the Operator Console");
       }},
      {"a pending notice is not replaced by the no-games error",
       [](testkit::TestWorld&) { setError(kErrorFlagNotice, "first problem"); },
       [](const gameCatalogue&, bool) {
         // The store has no games here, so the availability check would have raised its own error.
         // The earlier notice must survive with both its code and its text.
         std::string message;
         EXPECT_EQ(getError(&message), kErrorFlagNotice);
         EXPECT_EQ(message, "first problem");
       }},
      {"a subkey named launch in lower case is listed as a game, Launch is not",
       [](testkit::TestWorld&) {
         addGame("launch", 1);
         writeText(appKey("Launch").c_str(), "launchGame", "C:\\Korvane\\frontend.exe");
       },
       [](const gameCatalogue& cat, bool) {
         // The store compares key names without case, so the front end's record and
         // the game share one key; it is listed under the name it was created with.
         EXPECT_EQ(keysOf(cat), (std::vector<std::string>{"launch"}));
       }},
      {"the front end's record alone is no game",
       [](testkit::TestWorld&) { writeText(appKey("Launch").c_str(), "launchGame", "C:\\Korvane\\frontend.exe"); },
       [](const gameCatalogue& cat, bool launched) {
         EXPECT_EQ(cat.size(), 0u);
         EXPECT_FALSE(launched);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own world, so no setting, file or pending error of one row can decide the
    // result of the next.
    testkit::TestWorld world;
    c.setUp(world);
    gameCatalogue cat = buildCatalogue();
    // The steps depend on each other: the records must be in the store before the catalogue is
    // built, and checkAvailability raises the operator's message that some rows read back, since
    // prepareLaunch itself reports its result as a bool. The world must still be alive during
    // check, because its helpers read the store directly.
    checkAvailability(cat);
    bool launched = prepareLaunch(cat);
    c.check(cat, launched);
  }
}

TEST(GameCatalogue, AvailabilityCountsInstalledGamesAndStaysQuietWithOneEnabled) {
  testkit::TestWorld world;
  addGame("on", 1);
  addGame("off", 0);
  addGame("removed", 0);
  writeDword(appKey("removed").c_str(), "installState", uint32_t(-1));
  gameCatalogue cat = buildCatalogue();
  // "on" and "off" are installed and "removed" is not, so the count is 2. It covers disabled games
  // too, unlike enabledCount, which gives 1 below.
  EXPECT_EQ(checkAvailability(cat), 2);
  EXPECT_EQ(getError(nullptr), 0u);
  EXPECT_EQ(cat.enabledCount(), 1);
}

TEST(GameCatalogue, SetLaunchPriorityIsStoredAtOnce) {
  testkit::TestWorld world;
  addGame("g", 1);
  gameCatalogue cat = buildCatalogue();
  // The call changes the record in the catalogue and the stored value together. The catalogue is
  // not sorted or rebuilt here, so the reference into it stays usable for the next check.
  setLaunchPriority(cat.records()[0], 0);
  EXPECT_EQ(cat.records()[0].launchPriority, 0);
  SettingValue v;
  // The raw value is read so that its type can be checked as well: the priority must be stored as
  // a number, not as text.
  ASSERT_EQ(readSettingValue(appKey("g").c_str(), "launchPriority", v), kSettingsOk);
  EXPECT_EQ(v.type, kSettingDword);
  EXPECT_EQ(v.dword, 0u);
  // A catalogue built anew knows only what the store holds, so this shows that the change would
  // outlast the old catalogue.
  EXPECT_EQ(buildCatalogue().enabledCount(), 0);
}

// ---- bad records: clear messages, nothing lost, no crash

TEST(GameCatalogueBadRecords, UnbalancedQuotesInLaunchGameAreLoggedAndKept) {
  testkit::TestWorld world;
  addGame("q", 1);
  // The command has three quote characters: a closed pair around the program and one before "two"
  // that is never closed.
  const std::string command = "\"C:\\Games\\q\\q.exe\" -level \"two";
  writeText(appKey("q").c_str(), "launchGame", command);
  // The capture has to exist before the catalogue is built, because the messages are written while
  // the records are loaded.
  platform::DebugCapture capture;
  gameCatalogue cat = buildCatalogue();
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat.records()[0].launchGame, command);
  EXPECT_TRUE(capture.contains("Game catalogue: \"q\": launchGame has an unmatched quote")) << capture.lines().size();
  // A doubtful command line is reported but does not disable the game; it is still selected like
  // any other.
  EXPECT_TRUE(prepareLaunch(cat));
  EXPECT_EQ(selection(), "q");
  EXPECT_EQ(readText(appKey("q").c_str(), "launchGame", ""), command);  // the store keeps it as written
}

TEST(GameCatalogueBadRecords, SixHundredCharacterNameIsCutForShowingAndKeptInTheStore) {
  testkit::TestWorld world;
  addGame("long", 1);
  // The operations write at most 511 characters; an import of another cabinet's
  // settings can hold longer texts, so this one goes straight into the database.
  const std::string name(600, 'N');
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
  // The path is matched in lower case because that is how the store's table holds it, although the
  // key was written as "Software\Korvane\Apps\long". The name consists of the letter N alone, so
  // it can be put into the statement without quoting.
  const std::string update = "UPDATE vals SET data = '" + name +
                             "' WHERE name = 'name' AND key = (SELECT id FROM keys WHERE path = "
                             "'software\\korvane\\apps\\long')";
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // An UPDATE that matches no row also returns SQLITE_OK. Without this check a change in the table
  // layout would leave the short name in place and the cause would be hard to see.
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);

  platform::DebugCapture capture;
  gameCatalogue cat = buildCatalogue();
  ASSERT_EQ(cat.size(), 1u);
  // The limit applies to the copy in the record: 600 characters are stored and the first 511 are
  // shown.
  EXPECT_EQ(cat.records()[0].name, name.substr(0, 511));
  EXPECT_TRUE(capture.contains("Game catalogue: \"long\": name holds 600 characters; only the first 511 are used"));
  EXPECT_TRUE(prepareLaunch(cat));
  EXPECT_EQ(selection(), "long");
  SettingValue stored;
  ASSERT_EQ(readSettingValue(appKey("long").c_str(), "name", stored), kSettingsOk);
  EXPECT_EQ(stored.text, name);  // the store keeps all of it
}

TEST(GameCatalogueBadRecords, NumbersStoredAsTextAreReadWhenWholeAndIgnoredOtherwise) {
  struct Case {
    const char* stored;
    int32_t priority;
    const char* logged;
  };
  // Text is accepted only if the whole of it is a number that fits: "-2" gives -2, but "2x" is not
  // read as 2, and 99999999999999 is beyond 32 bits. Ignored text leaves the default of 1, so a
  // damaged priority keeps the game enabled, while "0" really disables it.
  const Case cases[] = {
      {"0", 0, "launchPriority is stored as text \"0\"; read as 0"},
      {"3", 3, "launchPriority is stored as text \"3\"; read as 3"},
      {"-2", -2, "read as -2"},
      {"first", 1, "launchPriority is stored as text \"first\", not as a number; ignored"},
      {"2x", 1, "not as a number; ignored"},
      {"", 1, "not as a number; ignored"},
      {"99999999999999", 1, "not as a number; ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    testkit::TestWorld world;
    writeText(appKey("t").c_str(), "name", "Text priority");
    writeText(appKey("t").c_str(), "launchPriority", c.stored);
    platform::DebugCapture capture;
    gameRecord r = loadGameRecord("t");
    EXPECT_EQ(r.launchPriority, c.priority);
    EXPECT_TRUE(capture.contains(c.logged));
    // The fallback "?" matches none of the stored texts, so a value that was deleted or converted
    // to a number could not pass unnoticed.
    EXPECT_EQ(readText(appKey("t").c_str(), "launchPriority", "?"), c.stored);  // nothing rewritten
  }
}

TEST(GameCatalogueBadRecords, TextFieldStoredAsNumberTakesItsDefault) {
  testkit::TestWorld world;
  writeDword(appKey("n").c_str(), "name", 12);
  writeDword(appKey("n").c_str(), "type", 1);
  platform::DebugCapture capture;
  gameRecord r = loadGameRecord("n");
  // A number in a text field counts as missing: the name falls back to the key, and the unusable
  // type leaves the record a game.
  EXPECT_EQ(r.name, "n");
  EXPECT_FALSE(r.ride);
  EXPECT_TRUE(capture.contains("name is stored as a number, not as text; ignored"));
}

TEST(GameCatalogueBadRecords, FiveHundredGamesAreAllListedInOrder) {
  testkit::TestWorld world;
  // The 1000 changes, two for each game, are collected and applied in one call instead of being
  // written one by one.
  std::vector<SettingsChange> changes;
  for (int i = 0; i < 500; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "game%03d", i);
    // Priorities fall as the key numbers rise, from 500 for game000 to 1 for game499, so the
    // expected order is the exact reverse of the key order. None of them is 0, so all the games
    // are enabled.
    SettingValue p{"launchPriority", kSettingDword, uint32_t(500 - i), ""};
    SettingValue n{"name", kSettingText, 0, std::string("Game ") + key};
    changes.push_back({SettingsChange::Kind::kSetValue, appKey(key), p});
    changes.push_back({SettingsChange::Kind::kSetValue, appKey(key), n});
  }
  ASSERT_EQ(applySettingsChanges(changes, nullptr), kSettingsOk);
  gameCatalogue cat = buildCatalogue();
  ASSERT_EQ(cat.size(), 500u);
  EXPECT_EQ(cat.records().front().key, "game499");  // priority 1
  EXPECT_EQ(cat.records().back().key, "game000");   // priority 500
  // No record may sort before the one ahead of it. Asking it this way round also holds for equal
  // records, for which launchOrderBefore is false in both directions.
  for (size_t i = 1; i < cat.size(); ++i) EXPECT_FALSE(launchOrderBefore(cat.records()[i], cat.records()[i - 1]));
  // No installState was written for these games; the default of 0 makes all 500 count as
  // installed.
  EXPECT_EQ(checkAvailability(cat), 500);
  EXPECT_TRUE(prepareLaunch(cat));
  EXPECT_EQ(selection(), "Launch");
}

// ---- removal

class Removal : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each removal starts with an empty
  // store and its own folders.
  testkit::TestWorld world;

  std::string folderOf(const std::string& sub) { return world.root() + "/" + sub; }
};

TEST_F(Removal, UninstallerRunsThenFolderAndKeyGoAndAMinimalRecordStays) {
  addGame("doom", 3);
  writeDword(appKey("doom").c_str(), "appid", 31);
  writeText(appKey("doom").c_str(), "Options\\x", "1");
  // The marker is kept outside the game's folder, so it is still there to prove that the
  // uninstaller ran after that folder has been deleted.
  const std::string marker = world.path("uninstalled");
  // The quoted part must reach the shell as a single argument. Split at its spaces, the shell
  // would run a bare echo and the marker would not hold "done".
  writeText(appKey("doom").c_str(), "uninstall", "/bin/sh -c \"echo done > " + marker + "\"");
  // The record has no path value, so the folder to delete is worked out from the key: "doom" gives
  // games/doom below the root.
  const std::string dir = folderOf("games/doom");
  fs::create_directories(dir + "/data/deep");
  testkit::writeFile(dir + "/doom.exe", "x");
  testkit::writeFile(dir + "/data/deep/level.dat", "x");
  testkit::writeFile(dir + "/data/readonly.txt", "x");
  chmod((dir + "/data/readonly.txt").c_str(), 0444);
  // On POSIX systems a file can be deleted only if its directory is writable, so an ordinary user
  // cannot empty this one until the permission is restored. The mode is set after the files are
  // written, because it would block creating them too.
  chmod((dir + "/data/deep").c_str(), 0555);
  // A link inside the folder that points outside it: the link goes, its target stays.
  const std::string outside = world.path("keep.txt");
  testkit::writeFile(outside, "keep");
  fs::create_symlink(world.dir(), dir + "/link-to-world");

  gameCatalogue cat = buildCatalogue();
  removeGame(cat.records()[0]);

  EXPECT_EQ(testkit::readFile(marker), "done\n");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(outside));
  // Only the game's own folder goes; the folder shared with other games stays.
  EXPECT_TRUE(fs::exists(folderOf("games")));
  std::vector<SettingValue> values;
  ASSERT_EQ(enumValues(appKey("doom").c_str(), values), kSettingsOk);
  // The four that stay are name, appid, launchPriority and installState, checked one by one below.
  // type and uninstall must be gone.
  ASSERT_EQ(values.size(), 4u);
  // The fallback of 9, like the 0 used for installState in the next check, differs from the
  // expected value, so a missing value fails the test.
  EXPECT_EQ(readDword(appKey("doom").c_str(), "launchPriority", 9), 0u);
  EXPECT_EQ(readDword(appKey("doom").c_str(), "installState", 0), uint32_t(-1));
  EXPECT_EQ(readText(appKey("doom").c_str(), "name", ""), "Name of doom");
  EXPECT_EQ(readDword(appKey("doom").c_str(), "appid", 0), 31u);
  std::vector<std::string> sub;
  enumSubkeys(appKey("doom").c_str(), sub);
  EXPECT_TRUE(sub.empty());
  // The next catalogue sees a game that is no longer available.
  gameCatalogue after = buildCatalogue();
  // The key still exists, so the game is still listed, but its installState of -1 makes it
  // unavailable.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after.records()[0].available());
}

TEST_F(Removal, RideFolderIsUnderRidesAndWithoutAppIdNothingStays) {
  // The type decides the parent folder, so this removal works in rides and not in games. No appid
  // is written, which is why the whole key is dropped instead of being reduced to a minimal
  // record.
  addGame("coaster", 1, "Ride");
  fs::create_directories(folderOf("rides/coaster"));
  fs::create_directories(folderOf("games/coaster"));  // a game of the same name is not touched
  gameCatalogue cat = buildCatalogue();
  removeGame(cat.records()[0]);
  EXPECT_FALSE(fs::exists(folderOf("rides/coaster")));
  EXPECT_TRUE(fs::exists(folderOf("games/coaster")));
  // A read that succeeds would mean the key had survived; the empty catalogue in the next check
  // confirms it from the user's side.
  EXPECT_NE(readSetting(appKey("coaster").c_str(), nullptr, nullptr, nullptr), kSettingsOk);
  EXPECT_EQ(buildCatalogue().size(), 0u);
}

TEST_F(Removal, UninstallerThatCannotStartIsSkipped) {
  addGame("g", 1);
  writeText(appKey("g").c_str(), "uninstall", "C:\\Games\\g\\no-such-uninstaller.exe /quiet");
  fs::create_directories(folderOf("games/g"));
  platform::DebugCapture capture;
  removeGame(loadGameRecord("g"));
  EXPECT_TRUE(capture.contains("cannot be started"));
  // A failed uninstaller must not stop the removal, otherwise a game with a broken uninstall
  // command could never be removed. The folder and the key go as usual.
  EXPECT_FALSE(fs::exists(folderOf("games/g")));
  EXPECT_NE(readSetting(appKey("g").c_str(), nullptr, nullptr, nullptr), kSettingsOk);
}

TEST_F(Removal, KeyThatNamesNoSingleFolderDeletesNoFiles) {
  fs::create_directories(folderOf("games/sub"));
  testkit::writeFile(folderOf("games/precious.txt"), "x");
  // Joined to the games folder, ".." would lead to the root, "." and "sub/.." to the games folder
  // itself, and "a/b" to a folder one level deeper. Deleting any of the first three would take
  // other games along, so a key must be one plain folder name.
  for (const char* key : {"..", ".", "sub/..", "a/b"}) {
    SCOPED_TRACE(key);
    gameRecord r;
    r.key = key;
    // The record is filled in by hand, with its settings key pointing to a name under which
    // nothing is stored, so the odd key plays a part only in choosing the folder.
    r.settingsKey = appKey("placeholder");
    platform::DebugCapture capture;
    removeGame(r);
    // The refusal must be logged, so that an operator can tell why the files are still there.
    EXPECT_TRUE(capture.contains("no files deleted"));
    EXPECT_TRUE(fs::exists(folderOf("games/precious.txt")));
    EXPECT_TRUE(fs::exists(folderOf("games/sub")));
  }
}

}  // namespace
}  // namespace krv::console
