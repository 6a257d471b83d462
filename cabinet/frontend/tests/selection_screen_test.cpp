// The selection front end: which games it offers and in what order, how the stick and
// trigger choose and start one, the attract loop, what the screen shows, and how the
// chosen game is run (its process id published while it runs, closed on a stop).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "cabinet/frontend/game_run.h"
#include "cabinet/frontend/selection_screen.h"
#include "cabinet/startup.h"
#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "console/display/offscreen_display.h"

namespace krv::frontend {
namespace {

using console::rgb;

void addGame(const std::string& key, int32_t priority, const std::string& command, const std::string& extra = {}) {
  const std::string k = std::string(cabinet::kAppsKey) + "\\" + key;
  writeText(k.c_str(), "name", "Game " + key);
  writeDword(k.c_str(), "launchPriority", uint32_t(priority));
  if (!command.empty()) writeText(k.c_str(), "launchGame", command);
  if (!extra.empty()) writeText(k.c_str(), "launchBitmap", extra);
}

// A solid red BMP file.
void writeRedPicture(const std::string& path) {
  auto picture = console::Bitmap::blank(64, 32);
  ASSERT_TRUE(picture);
  console::DrawContext dc(picture->surface());
  dc.fillRect(console::Rect{0, 0, 64, 32}, rgb(255, 0, 0));
  ASSERT_TRUE(picture->saveBmp(path));
}

std::vector<std::string> keys(const std::vector<selectionEntry>& entries) {
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(e.key);
  return out;
}

TEST(SelectionGames, TheEnabledGamesInCatalogueOrderWithTheirPictures) {
  testkit::TestWorld world;
  std::filesystem::create_directories(world.root() + "/games/a");
  writeRedPicture(world.root() + "/games/a/pick.bmp");
  addGame("b", 2, "C:\\Games\\b\\b.exe");
  addGame("z", 0, "C:\\Games\\z\\z.exe");  // disabled
  addGame("c", 1, "C:\\Games\\c\\c.exe");
  addGame("a", 2, "C:\\Games\\a\\a.exe", "pick.bmp");
  writeText("Software\\Korvane\\Apps\\a", "path", "C:\\Games\\a");
  addGame("nocommand", 1, "");
  addGame("Launch", 1, "C:\\Korvane\\krvselect.exe");  // the front end itself
  const auto games = loadEnabledGames(world.root());
  EXPECT_EQ(keys(games), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[1].name, "Game a");
  EXPECT_EQ(games[1].folder, world.root() + "/games/a");
  ASSERT_TRUE(games[1].picture) << "launchBitmap is found in the game's folder";
  EXPECT_EQ(games[1].picture->width(), 64);
  EXPECT_FALSE(games[0].picture);
}

std::vector<selectionEntry> threeGames() {
  std::vector<selectionEntry> out(3);
  for (int i = 0; i < 3; ++i) {
    out[i].key = std::string(1, char('a' + i));
    out[i].name = "Game " + out[i].key;
  }
  return out;
}

panelReading stick(int x, bool trigger = false, int credits = 0) {
  panelReading in;
  in.x = x;
  in.trigger = trigger;
  in.credits = credits;
  return in;
}

TEST(SelectionScreen, TheStickChoosesWrappingAndRepeatingAndTheTriggerStarts) {
  selectionScreen s(threeGames(), 0);
  // A trigger still held when the front end starts is no press.
  EXPECT_EQ(s.update(stick(128, true), 0), -1);
  EXPECT_EQ(s.update(stick(128), 30), -1);
  struct Step {
    uint32_t at;
    int x;
    int chosen;
  } steps[] = {
      {100, 255, 1},  // right: next
      {130, 255, 1},  // held: no repeat before 400 ms
      {500, 255, 2},  // held 400 ms: one more
      {650, 255, 2},
      {700, 255, 0},  // then every 200 ms, wrapping
      {730, 128, 0},  // released
      {760, 0, 2},    // left from the first wraps to the last
      {790, 128, 2},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(s.update(stick(st.x), st.at), -1);
    EXPECT_EQ(s.chosen(), st.chosen) << "at " << st.at;
  }
  EXPECT_EQ(s.update(stick(128, true), 800), 2) << "the trigger starts the chosen game";
}

TEST(SelectionScreen, IdleItAttractsAndAnyTouchOnlyWakesIt) {
  selectionScreen s(threeGames(), 0);
  s.update(stick(128), 0);
  s.update(stick(128), kAttractAfterMs - 1);
  EXPECT_FALSE(s.attracting());
  s.update(stick(128), kAttractAfterMs);
  EXPECT_TRUE(s.attracting());
  // The trigger wakes the screen without starting anything.
  EXPECT_EQ(s.update(stick(128, true), kAttractAfterMs + 100), -1);
  EXPECT_FALSE(s.attracting());
  EXPECT_EQ(s.chosen(), 0);
  // Idle again; a coin wakes it too.
  s.update(stick(128), kAttractAfterMs + 200);
  s.update(stick(128), 2 * kAttractAfterMs + 200);
  EXPECT_TRUE(s.attracting());
  EXPECT_EQ(s.update(stick(128, false, 1), 2 * kAttractAfterMs + 300), -1);
  EXPECT_FALSE(s.attracting());
}

// Whether the screen holds a pixel of this colour in the rectangle.
bool shows(const console::OffscreenDisplay& d, console::Rect r, console::Rgb color) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (d.pixel(x, y) == color) return true;
  return false;
}

TEST(SelectionScreen, ShowsTheChosenGamesPictureItsNameInGreenAndTheCredits) {
  testkit::TestWorld world;
  const std::string file = world.path("pick.bmp");
  writeRedPicture(file);
  auto games = threeGames();
  games[1].picture = console::Bitmap::loadBmp(file);
  selectionScreen s(std::move(games), 0);
  console::OffscreenDisplay d;
  s.update(stick(255, false, 3), 10);  // the second game, 3 credits
  s.draw(d, 10);
  d.present();
  EXPECT_EQ(d.pixel(320, 170), rgb(255, 0, 0)) << "the picture fills the middle";
  // Row 2 of the list (the chosen one) has green text, row 1 grey.
  EXPECT_TRUE(shows(d, {20, 330, 620, 360}, rgb(63, 255, 63)));
  EXPECT_FALSE(shows(d, {20, 300, 620, 330}, rgb(63, 255, 63)));
  EXPECT_TRUE(shows(d, {20, 440, 320, 460}, rgb(192, 192, 192))) << "the credits line";
  // A game without a picture shows a framed box with its name instead.
  s.update(stick(128), 40);
  s.update(stick(255), 60);
  s.draw(d, 60);
  d.present();
  EXPECT_EQ(s.chosen(), 2);
  EXPECT_EQ(d.pixel(170, 70), console::kDarkGrey);
}

TEST(SelectionRun, TheGameRunsInItsFolderWithItsProcessIdPublishedThenCleared) {
  testkit::TestWorld world;
  const std::string log = world.path("standin.log");
  selectionEntry game;
  game.key = "jet";
  game.command = std::string(KRV_STANDIN) + " " + log + " game --exit 3";
  game.folder = world.dir();
  writeDword(cabinet::kAppsKey, "LaunchProcessId", 4242);
  auto code = runGame(game, world.root(), nullptr);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  // The stand-in waits until its own number is published, and logs what it saw.
  const std::string pid = line.substr(line.find("pid=") + 4, line.find(' ', line.find("pid=")) - line.find("pid=") - 4);
  EXPECT_NE(line.find("ProcessId=" + pid + " LaunchProcessId=4242"), std::string::npos) << line;
  EXPECT_NE(line.find("cwd=" + world.dir()), std::string::npos) << line;
  EXPECT_EQ(readDword(cabinet::kAppsKey, "ProcessId", 1), 0u) << "cleared once the game has ended";
}

TEST(SelectionRun, AStopRequestClosesTheGameAndAMissingProgramIsReported) {
  testkit::TestWorld world;
  selectionEntry game;
  game.key = "slow";
  game.command = "/bin/sleep 30";
  volatile std::sig_atomic_t stop = 1;
  auto code = runGame(game, world.root(), &stop);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_EQ(getError(nullptr), 0u) << "a game closed on request is no failure";
  game.command = world.root() + "/games/none/none";
  EXPECT_FALSE(runGame(game, world.root(), nullptr));
  EXPECT_EQ(readDword(cabinet::kAppsKey, "ProcessId", 1), 0u);
  std::string message;
  EXPECT_EQ(getError(&message), kErrorFlagError) << "the operator is told";
  EXPECT_NE(message.find("\"slow\" could not be started"), std::string::npos) << message;
}

}  // namespace
}  // namespace krv::frontend
