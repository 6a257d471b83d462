/*
 * Draws made-up panel pictures into an off-screen buffer and checks the result in two ways: texts
 * through the recorded draw calls, colours through single pixels. Each test draws a resting
 * picture first, or a simpler one, then changes the fields and draws again to compare. The pixel
 * positions are worked out from the layout's areas, so they must follow a change in how the view
 * places lamps and bars.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/display/back_buffer.h"
#include "console/display/draw_context.h"
#include "input/drivers/virtual/panel_block.h"
#include "tools/krvpanel/panel_controls.h"
#include "tools/krvpanel/panel_view.h"

namespace krv::panel {
namespace {

using console::DrawCall;

class PanelDrawing : public ::testing::Test {
 protected:
  console::BackBuffer buffer{kPanelWidth, kPanelHeight};
  std::vector<DrawCall> calls;
  PanelView view;

  // Clears the calls first, so drewText() answers for the latest picture alone, and detaches the
  // recorder afterwards, since the context was given a pointer to this fixture's vector.
  void draw(const PanelPicture& p) {
    calls.clear();
    buffer.context().setRecorder(&calls);
    view.draw(buffer.context(), p);
    buffer.context().setRecorder(nullptr);
  }
  bool drewText(const std::string& fragment) const {
    for (const DrawCall& c : calls)
      if (c.kind == DrawCall::Kind::kText && c.text.find(fragment) != std::string::npos) return true;
    return false;
  }
  console::Rgb inside(const console::Rect& r) const { return buffer.pixel(r.left + 3, r.top + 3); }
};

TEST_F(PanelDrawing, ShowsWhatTheInputServerReports) {
  PanelPicture p;
  draw(p);
  EXPECT_TRUE(drewText("Input server: not running"));
  EXPECT_FALSE(drewText("Credits"));

  p.status.input.running = true;
  p.status.input.credits = 3;
  p.status.input.price = 2;
  p.status.input.gameState = 3;
  p.status.input.consoleOpen = true;
  p.boardOpen = true;
  draw(p);
  EXPECT_TRUE(drewText("Input server: running"));
  EXPECT_TRUE(drewText("Credits 3   Price 2"));
  EXPECT_TRUE(drewText("Game state GAME"));
  EXPECT_TRUE(drewText("Console open"));
  EXPECT_TRUE(drewText("Board: open"));
}

TEST_F(PanelDrawing, PressedControlsAndLitLampsStandOut) {
  PanelPicture p;
  draw(p);
  const console::Rect test = findControl("TEST")->area, stop = findControl("EMO")->area, b1 = findControl("B1")->area;
  const console::Rgb testOff = inside(test), stopOff = inside(stop), b1Off = inside(b1);
  // Lamps are 14 pixels wide and stand 20 apart, so the lamp of bit 15 lies 15 * 20 = 300 pixels
  // right of the first; adding 7 samples the middle.
  const console::Rect firstLamp{kLampArea.left + 4, kLampArea.top + 12, kLampArea.left + 18, kLampArea.top + 26};
  const console::Rect meterLamp{kLampArea.left + 4 + 15 * 20, kLampArea.top + 12, kLampArea.left + 18 + 15 * 20,
                                kLampArea.top + 26};
  const console::Rgb lampOff = buffer.pixel(firstLamp.left + 7, firstLamp.top + 7);

  p.switches = input::virtualpanel::kSwitchTest | input::virtualpanel::kSwitchEmergencyStop;
  p.buttons = 1;
  // Sets bit 15 alone: the last lamp must change while the first keeps its unlit colour.
  p.output = 0x8000;
  draw(p);
  EXPECT_NE(inside(test), testOff);
  EXPECT_NE(inside(stop), stopOff);
  EXPECT_NE(inside(stop), inside(test)) << "the emergency stop lights in its own colour";
  EXPECT_NE(inside(b1), b1Off);
  EXPECT_EQ(buffer.pixel(firstLamp.left + 7, firstLamp.top + 7), lampOff);
  EXPECT_NE(buffer.pixel(meterLamp.left + 7, meterLamp.top + 7), lampOff);
}

TEST_F(PanelDrawing, ShowsThePlatformPoseInMillimetresAndDegreesAndTheActuators) {
  PanelPicture p;
  p.status.motion.running = true;
  // The pose comes in metres and radians: 0.0125 m shows as 12.5 mm, and 0.0872664626 rad as 5
  // degrees.
  p.status.motion.pose = {0.0125, 0, 0, 0.0, 0.0872664626, 0};
  draw(p);
  EXPECT_TRUE(drewText("Motion server: running"));
  EXPECT_TRUE(drewText("x +12.5 mm"));
  EXPECT_TRUE(drewText("pitch +5.0 deg"));
  EXPECT_TRUE(drewText("no actuator feedback"));
  p.status.motion.actuatorCount = 6;
  p.status.motion.actuators = {-1, -0.5, 0, 0.5, 1, 0};
  draw(p);
  EXPECT_FALSE(drewText("no actuator feedback"));
  // The first actuator is at its lowest (empty bar), the fifth at its highest (full).
  const int top = kMotionArea.top + 16 + 3, bottom = kMotionArea.bottom - 16 - 3;
  // Bars stand 36 pixels apart, so the fifth is 4 * 36 = 144 pixels right of the first. An empty
  // or a full bar has one colour from top to bottom, and the two colours must differ.
  const int first = kMotionArea.left + 248 + 12, fifth = kMotionArea.left + 248 + 4 * 36 + 12;
  EXPECT_EQ(buffer.pixel(first, top), buffer.pixel(first, bottom));
  EXPECT_NE(buffer.pixel(fifth, bottom), buffer.pixel(first, bottom));
  EXPECT_EQ(buffer.pixel(fifth, top), buffer.pixel(fifth, bottom));
}

}  // namespace
}  // namespace krv::panel
