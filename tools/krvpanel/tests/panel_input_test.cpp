/*
 * Checks the table of panel controls and what presses on them do to the panel block, without a
 * server or a window. The first test walks the table and looks each entry up by name, by key and
 * by point, so the three lookups must agree on one entry. The others write through a PanelInput
 * into a zeroed local block and read its fields back directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "input/drivers/virtual/panel_block.h"
#include "tools/krvpanel/panel_controls.h"
#include "tools/krvpanel/panel_input.h"

namespace krv::panel {
namespace {

using namespace input::virtualpanel;

TEST(PanelControls, EveryControlOnThePanelHasItsOwnNameKeyAndPlace) {
  std::set<std::string> names;
  std::set<int> keys;
  for (const PanelControl& c : panelControls()) {
    EXPECT_TRUE(keys.insert(c.key).second) << "key of " << c.name << " used twice";
    // An entry of no width is a second key for a control placed elsewhere: looking up its name
    // must give the other entry, and the checks of place below do not apply to it.
    if (c.area.width() == 0) {
      EXPECT_NE(findControl(c.name), &c) << c.name << ": a second key of a control shown elsewhere";
      continue;
    }
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    const int x = (c.area.left + c.area.right) / 2, y = (c.area.top + c.area.bottom) / 2;
    EXPECT_EQ(controlAt(x, y), &c) << c.name;
    EXPECT_EQ(controlForKey(c.key), &c) << c.name;
    EXPECT_LE(c.area.right, kPanelWidth);
    EXPECT_LE(c.area.bottom, kStickArea.top) << c.name << " overlaps the stick";
  }
  // Every switch of the cabinet is on the panel.
  for (const char* name : {"TEST", "SERVICE", "VOLUP", "VOLDOWN", "COIN1", "COIN2", "EMO", "MOTION", "B1", "B6"})
    EXPECT_TRUE(names.count(name)) << name;
  EXPECT_EQ(findControl("test"), findControl("TEST"));
  EXPECT_EQ(findControl("NOSUCH"), nullptr);
  EXPECT_EQ(controlAt(kStickArea.left + 5, kStickArea.top + 5), nullptr);
}

TEST(PanelInput, EachKindOfControlActsAsOnTheCabinet) {
  PanelBlock block{};
  PanelInput input(block);
  const PanelControl& test = *findControl("TEST");
  const PanelControl& stop = *findControl("EMO");
  const PanelControl& coin2 = *findControl("COIN2");
  const PanelControl& trigger = *findControl("B1");

  input.press(test);
  EXPECT_EQ(block.switches, kSwitchTest);
  EXPECT_TRUE(input.isOn(test));
  input.release(test);
  EXPECT_EQ(block.switches, 0u);

  // The emergency stop latches: released only by pressing it again.
  input.press(stop);
  input.release(stop);
  EXPECT_EQ(block.switches, kSwitchEmergencyStop);
  input.press(stop);
  EXPECT_EQ(block.switches, 0u);

  input.press(coin2);
  input.press(coin2);
  // A coin is a count, not a switch: two presses add 2 to the second slot, and the release takes
  // nothing back.
  input.release(coin2);
  EXPECT_EQ(block.coins[1], 2u);
  EXPECT_EQ(block.coins[0], 0u);
  EXPECT_FALSE(input.isOn(coin2));

  input.press(trigger);
  EXPECT_EQ(block.buttons, 1u);
  input.release(trigger);
  EXPECT_EQ(block.buttons, 0u);
}

TEST(PanelInput, AxesAndHatStayWithinTheBoardsRange) {
  PanelBlock block{};
  PanelInput input(block);
  // Offsets are clamped to -127 .. 128, so -500 becomes -127 and 500 becomes 128, while 40 passes
  // unchanged.
  input.setAxis(0, -500);
  input.setAxis(1, 500);
  input.setAxis(2, 40);
  input.setAxis(3, 1);   // no fourth axis: ignored
  input.setAxis(-1, 1);
  EXPECT_EQ(block.axisOffset[0], -127);
  EXPECT_EQ(block.axisOffset[1], 128);
  EXPECT_EQ(block.axisOffset[2], 40);
  input.setHat(3);
  EXPECT_EQ(block.hat, 3u);
  // A direction out of range centres the hat instead of leaving the 3 in place.
  input.setHat(9);
  EXPECT_EQ(block.hat, 0u);
}

}  // namespace
}  // namespace krv::panel
