/*
 * Paints one frame of the panel from a PanelPicture, without reading the panel block or the
 * servers itself. draw() clears the whole area and then calls one method per part, each placing
 * its items relative to a fixed area of the panel. Small helpers for text, boxes and bars set the
 * drawing state they need on the context, and that state stays set afterwards, so code that draws
 * directly chooses its own pen and brush first. The fonts are the view's only members and are
 * reused from frame to frame.
 */
#include "tools/krvpanel/panel_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/display/draw_context.h"
#include "console/display/font.h"
#include "input/drivers/virtual/panel_block.h"
#include "motion/drivers/geometry.h"
#include "tools/krvpanel/panel_controls.h"

namespace krv::panel {
namespace {

using console::DrawContext;
using console::Rect;
using console::rgb;
using console::Rgb;

constexpr Rgb kBackground = rgb(28, 30, 36);
constexpr Rgb kFrame = rgb(90, 96, 110);
constexpr Rgb kText = rgb(210, 214, 222);
constexpr Rgb kDim = rgb(130, 136, 150);
constexpr Rgb kControlOff = rgb(58, 62, 74);
constexpr Rgb kSwitchOn = rgb(236, 196, 40);
constexpr Rgb kButtonOn = rgb(70, 200, 90);
constexpr Rgb kStopOn = rgb(220, 40, 40);
constexpr Rgb kCoinFace = rgb(150, 120, 50);
constexpr Rgb kLampOn = rgb(255, 170, 30);
constexpr Rgb kLampOff = rgb(60, 44, 30);
constexpr Rgb kGood = rgb(90, 210, 110);
constexpr Rgb kBad = rgb(230, 90, 80);
constexpr Rgb kBar = rgb(80, 150, 230);

// Sets font, colour and background mode on each call, so no text depends on what was drawn before.
// The transparent mode keeps the face of a lit control visible behind its letters.
void text(DrawContext& dc, const console::Font* font, Rgb color, const Rect& r, const std::string& s,
          unsigned format = console::kTextLeft | console::kTextVCenter | console::kTextSingleLine) {
  dc.setFont(font);
  dc.setTextColor(color);
  dc.setBackgroundMode(console::BackgroundMode::kTransparent);
  dc.drawText(s, r, format);
}

void box(DrawContext& dc, const Rect& r, Rgb fill, Rgb outline) {
  dc.setPen({outline, 1});
  dc.setBrush({fill, false});
  dc.rectangle(r);
}

// A bar from the middle of `r`: value -1 .. +1 of its half width.
void centredBar(DrawContext& dc, const Rect& r, double value) {
  box(dc, r, kControlOff, kFrame);
  const int mid = (r.left + r.right) / 2;
  // One pixel less than half, so a full bar stays inside the frame: a width of 108 gives 53, and a
  // value of 0.5 then reaches 27 pixels from the middle.
  const int half = r.width() / 2 - 1;
  const int reach = int(std::lround(std::clamp(value, -1.0, 1.0) * half));
  // min and max put the edges in order for both signs: a reach of -27 fills from mid - 27 up to
  // the middle.
  if (reach != 0) dc.fillRect({std::min(mid, mid + reach), r.top + 2, std::max(mid, mid + reach) + 1, r.bottom - 2}, kBar);
  // Drawn last, so the zero mark stays visible on top of the bar.
  dc.fillRect({mid, r.top, mid + 1, r.bottom}, kDim);
}

// A vertical bar from the bottom of `r`: value -1 (empty) .. +1 (full).
void riseBar(DrawContext& dc, const Rect& r, double value) {
  box(dc, r, kControlOff, kFrame);
  const double share = (std::clamp(value, -1.0, 1.0) + 1.0) / 2.0;
  // Two pixels stay free above and below. In a 64 pixel high bar, value 0 is share 0.5 and fills
  // 30 of 60 pixels; -1 fills none.
  const int height = int(std::lround(share * (r.height() - 4)));
  if (height > 0) dc.fillRect({r.left + 2, r.bottom - 2 - height, r.right - 2, r.bottom - 2}, kBar);
}

}  // namespace

PanelView::PanelView()
    : title_(std::make_unique<console::Font>(console::FontSpec{"MS Sans Serif", 15, 700})),
      text_(std::make_unique<console::Font>(console::FontSpec{"MS Sans Serif", 13, 400})),
      small_(std::make_unique<console::Font>(console::FontSpec{"MS Sans Serif", 10, 400})) {}

// Defined here, where Font is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
PanelView::~PanelView() = default;

void PanelView::draw(DrawContext& dc, const PanelPicture& p) const {
  // Must come first: it wipes the last frame, including texts that are not drawn again, such as
  // the credits of a server that has stopped.
  dc.fillRect({0, 0, kPanelWidth, kPanelHeight}, kBackground);
  text(dc, title_.get(), kText, {8, 2, 472, 24}, "Korvane cabinet panel");
  drawStatus(dc, p);
  drawControls(dc, p);
  drawStick(dc, p);
  drawLamps(dc, p);
  drawMotion(dc, p);
  if (!p.note.empty()) text(dc, small_.get(), kText, kNoteArea, p.note);
}

void PanelView::drawStatus(DrawContext& dc, const PanelPicture& p) const {
  const Rect& a = kStatusArea;
  box(dc, a, kBackground, kFrame);
  const InputStatus& in = p.status.input;
  char line[160];
  std::snprintf(line, sizeof line, "Input server: %s", in.running ? "running" : "not running");
  text(dc, text_.get(), in.running ? kGood : kBad, {a.left + 8, a.top + 4, a.left + 230, a.top + 24}, line);
  text(dc, text_.get(), p.boardOpen ? kGood : kBad, {a.left + 236, a.top + 4, a.right - 8, a.top + 24},
       p.boardOpen ? "Board: open (in_virtual)" : "Board: not open");
  // Without a running server these fields hold no reading, and zeros would look like real credits
  // and prices.
  if (in.running) {
    std::snprintf(line, sizeof line, "Credits %d   Price %d   Volume %d", in.credits, in.price, in.volume);
    text(dc, text_.get(), kText, {a.left + 8, a.top + 26, a.right - 8, a.top + 46}, line);
    std::snprintf(line, sizeof line, "Game state %s   Console %s   Motion %s", gameStateName(in.gameState),
                  in.consoleOpen ? "open" : "closed", in.motionEnabled ? "enabled" : "stopped");
    text(dc, text_.get(), kText, {a.left + 8, a.top + 46, a.right - 8, a.top + 66}, line);
  }
  const MotionStatus& m = p.status.motion;
  text(dc, text_.get(), m.running ? kGood : kDim, {a.left + 8, a.top + 64, a.right - 8, a.top + 82},
       m.running ? "Motion server: running" : "Motion server: not running");
}

void PanelView::drawControls(DrawContext& dc, const PanelPicture& p) const {
  using namespace input::virtualpanel;
  for (const PanelControl& c : panelControls()) {
    if (c.area.width() == 0) continue;  // a second key only
    bool on = false;
    Rgb lit = kSwitchOn;
    switch (c.kind) {
      case ControlKind::kSwitch: on = p.switches & c.bits; break;
      case ControlKind::kLatch:
        on = p.switches & c.bits;
        // Only the emergency stop lights red; the other latch uses the colour of the switches.
        lit = c.bits == kSwitchEmergencyStop ? kStopOn : kSwitchOn;
        break;
      case ControlKind::kButton:
        on = p.buttons & c.bits;
        lit = kButtonOn;
        break;
      // A coin is a single pulse with no held state, so its control never lights and keeps its own
      // face colour.
      case ControlKind::kCoin: break;
    }
    const Rgb face = on ? lit : (c.kind == ControlKind::kCoin ? kCoinFace : kControlOff);
    box(dc, c.area, face, kFrame);
    const Rgb ink = on ? kBackground : kText;
    text(dc, text_.get(), ink, {c.area.left, c.area.top + 2, c.area.right, c.area.bottom - 10}, c.label,
         console::kTextCenter | console::kTextVCenter | console::kTextSingleLine);
    const Rgb keyInk = on ? kBackground : (c.kind == ControlKind::kCoin ? kText : kDim);
    text(dc, small_.get(), keyInk, {c.area.left, c.area.bottom - 13, c.area.right - 4, c.area.bottom - 1},
         c.keyLabel, console::kTextRight | console::kTextVCenter | console::kTextSingleLine);
  }
}

void PanelView::drawStick(DrawContext& dc, const PanelPicture& p) const {
  using namespace input::virtualpanel;
  const Rect& s = kStickArea;
  box(dc, s, kControlOff, kFrame);
  dc.fillRect({(s.left + s.right) / 2, s.top, (s.left + s.right) / 2 + 1, s.bottom}, kFrame);
  dc.fillRect({s.left, (s.top + s.bottom) / 2, s.right, (s.top + s.bottom) / 2 + 1}, kFrame);
  // The dot at the stick's position: offset -127 .. +128 across the box.
  auto place = [](int offset, int from, int to) {
    // Maps the lowest offset to `from` and the highest to the last pixel before `to`. Across the
    // stick's 16 to 96, offset -127 gives 16, 0 gives 16 + 39 = 55 and +128 gives 95. The
    // subtraction turns an offset into a distance from the low end before scaling.
    return from + int(std::lround(double(offset - (kAxisMin - kAxisCentre)) * (to - from - 1) / (kAxisMax - kAxisMin)));
  };
  const int x = place(p.axes[0], s.left, s.right), y = place(p.axes[1], s.top, s.bottom);
  dc.setPen({kBackground, 1});
  dc.setBrush({kButtonOn, false});
  // The box runs from 6 before to 7 after, so the dot is 13 pixels wide with the position in its
  // middle.
  dc.ellipse({x - 6, y - 6, x + 7, y + 7});

  const Rect& t = kThrottleArea;
  box(dc, t, kControlOff, kFrame);
  // The edges are passed bottom first, so the level climbs as the offset grows: offset 0 gives 358
  // - 40 = 318, and the bar is filled from there down.
  const int level = place(p.axes[2], t.bottom, t.top);
  dc.fillRect({t.left + 2, level, t.right - 2, t.bottom - 2}, kBar);
}

void PanelView::drawLamps(DrawContext& dc, const PanelPicture& p) const {
  const Rect& a = kLampArea;
  text(dc, small_.get(), kDim, {a.left, a.top - 2, a.right, a.top + 10}, "Output lamps (15: coin meter)");
  for (int bit = 0; bit < 16; ++bit) {
    const int x = a.left + 4 + bit * 20, y = a.top + 12;
    // Bit n belongs to lamp n, counted from the lowest: an output of 0x8001 lights lamps 0 and 15.
    const bool on = (p.output >> bit) & 1u;
    dc.setPen({kFrame, 1});
    dc.setBrush({on ? kLampOn : kLampOff, false});
    dc.ellipse({x, y, x + 14, y + 14});
    text(dc, small_.get(), kDim, {x - 2, y + 14, x + 16, y + 26}, std::to_string(bit),
         console::kTextCenter | console::kTextVCenter | console::kTextSingleLine);
  }
  // The button word the input server reads, as a check that presses arrive.
  char line[64];
  std::snprintf(line, sizeof line, "Server reads buttons 0x%06X", p.status.input.buttons);
  text(dc, small_.get(), kDim, {a.left, a.bottom + 4, a.right, a.bottom + 16}, p.status.input.running ? line : "");
  text(dc, small_.get(), kDim, {a.left, a.bottom + 20, a.right, a.bottom + 32},
       "Stick: arrow keys or drag.  Throttle: Q / A or click.");
}

void PanelView::drawMotion(DrawContext& dc, const PanelPicture& p) const {
  const Rect& a = kMotionArea;
  box(dc, a, kBackground, kFrame);
  const MotionStatus& m = p.status.motion;
  text(dc, small_.get(), kDim, {a.left + 6, a.top + 2, a.left + 230, a.top + 14}, "Platform pose");
  static constexpr const char* kPoseNames[6] = {"x", "y", "z", "roll", "pitch", "yaw"};
  const auto& range = motion::kTravelRanges[0].range;  // the six-crank platform's travel
  for (int i = 0; i < 6; ++i) {
    // Fills column by column, positions on the left and angles on the right: pitch, i = 4, lands
    // in column 1, row 1.
    const int column = i / 3, row = i % 3;
    const int left = a.left + 6 + column * 116, top = a.top + 16 + row * 22;
    const bool angle = i >= 3;
    char value[32];
    // `angle` picks both the unit text and the factor, and the two must change together: 0.025 m
    // prints as +25.0 mm, 0.1 rad as +5.7 deg.
    std::snprintf(value, sizeof value, angle ? "%s %+.1f deg" : "%s %+.1f mm", kPoseNames[i],
                  angle ? m.pose[i] * 57.29577951308232 : m.pose[i] * 1000.0);
    text(dc, small_.get(), kText, {left, top, left + 110, top + 10}, value);
    // The bar is full at the end of the travel range and stops there, while the printed number
    // goes on. A range of zero shows a centred bar instead of dividing by it.
    centredBar(dc, {left, top + 11, left + 108, top + 19}, range[i] > 0 ? m.pose[i] / range[i] : 0.0);
  }
  text(dc, small_.get(), kDim, {a.left + 244, a.top + 2, a.right - 6, a.top + 14}, "Actuators");
  // No count has two meanings: a running server without actuator data gets a message, and a
  // stopped one leaves the space blank.
  if (m.actuatorCount <= 0) {
    text(dc, small_.get(), kDim, {a.left + 244, a.top + 30, a.right - 6, a.top + 50},
         m.running ? "no actuator feedback" : "");
    return;
  }
  // The array holds six values, so a larger reported count must not run past its end.
  for (int i = 0; i < std::min(m.actuatorCount, 6); ++i) {
    const int left = a.left + 248 + i * 36;
    riseBar(dc, {left, a.top + 16, left + 24, a.bottom - 16}, m.actuators[i]);
    text(dc, small_.get(), kDim, {left, a.bottom - 15, left + 24, a.bottom - 3}, std::to_string(i),
         console::kTextCenter | console::kTextVCenter | console::kTextSingleLine);
  }
}

}  // namespace krv::panel
