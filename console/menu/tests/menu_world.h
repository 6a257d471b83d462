// A console opening for tests: its own settings world, a manual clock, an off-screen
// display and the style and stack drawn on it; frames are driven button by button.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/value_items.h"
#include "platform/clock.h"

namespace krv::console::testing {

inline ButtonStates noButtons() { return ButtonStates{}; }
inline ButtonStates pressed(int button) {
  ButtonStates b;
  b[button] = kButtonPressed;
  return b;
}
inline ButtonStates held(int button) {
  ButtonStates b;
  b[button] = kButtonHeld;
  return b;
}

class MenuWorld : public ::testing::Test {
 protected:
  testkit::TestWorld world;
  platform::ManualClock clock;
  OffscreenDisplay display;
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;
  std::vector<DrawCall> calls;

  void SetUp() override { open(); }

  // Builds the style and stack (after the test has written the settings it needs).
  void open() {
    stack.reset();
    style = std::make_unique<menuStyle>(&display, world.dir());
    stack = std::make_unique<menuStack>(*style, clock);
  }

  menuPage* page(const std::string& title = "Page") { return stack->create<menuPage>(title); }

  // One frame as the shell runs it: buttons to the top page, then drawing.
  void frame(const ButtonStates& buttons, uint64_t thenAdvanceMs = 0) {
    if (menuPage* top = stack->topPage()) top->handleInput(buttons);
    stack->update();
    display.present();
    if (thenAdvanceMs) clock.advanceMs(thenAdvanceMs);
  }

  // Draws one frame with the recorder on; `calls` receives what was drawn.
  void drawRecorded() {
    calls.clear();
    display.setRecorder(&calls);
    stack->update();
    display.setRecorder(nullptr);
  }

  // The rightmost column from `fromX` up to the depth frames at the screen's right edge
  // where the item rows (y 64 to 415) hold anything but black; -1 when none does.
  int inkInRowsFrom(int fromX) {
    int found = -1;
    for (int x = fromX; x < 638; ++x)
      for (int y = 64; y < 416; ++y)
        if (display.pixel(x, y) != kBlack) {
          found = x;
          break;
        }
    return found;
  }

  std::vector<DrawCall> texts() const {
    std::vector<DrawCall> out;
    for (const auto& c : calls)
      if (c.kind == DrawCall::Kind::kText) out.push_back(c);
    return out;
  }
  const DrawCall* text(const std::string& t) const {
    for (const auto& c : calls)
      if (c.kind == DrawCall::Kind::kText && c.text == t) return &c;
    return nullptr;
  }
  int count(DrawCall::Kind kind) const {
    int n = 0;
    for (const auto& c : calls) n += c.kind == kind;
    return n;
  }

  // Runs SQL on the world's settings database beside the store's own connection.
  void sql(const std::string& statements) {
    writeDword("Software\\Korvane", "_open", 1);  // the schema exists from here on
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(world.settingsFile().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  int sqlCount(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open(world.settingsFile().c_str(), &db);
    sqlite3_stmt* s = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
  // From here on the store refuses every new or changed value.
  void makeStoreRefuseWrites() {
    sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON vals BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON vals BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
  }
  // From here on every change to a value is counted in table `touched`.
  void countStoreChanges() {
    sql("CREATE TABLE touched(what TEXT);"
        "CREATE TRIGGER t_insert AFTER INSERT ON vals BEGIN INSERT INTO touched VALUES('insert'); END;"
        "CREATE TRIGGER t_update AFTER UPDATE ON vals BEGIN INSERT INTO touched VALUES('update'); END;"
        "CREATE TRIGGER t_delete AFTER DELETE ON vals BEGIN INSERT INTO touched VALUES('delete'); END;");
  }
  int storeChanges() { return sqlCount("SELECT count(*) FROM touched"); }
};

}  // namespace krv::console::testing
