// "Clock Settings": the weekday and time the console shows, and the hour of the daily
// maintenance reset. The machine's clock is never set: the chosen time is kept as
// ClockOffset, seconds added to the local clock, which the console's clocks and the
// input server's daily reset both apply.
#pragma once

#include <cstdint>
#include <string>

#include "console/menu/menu_page.h"

namespace krv::console {

struct consoleContext;
class menuItem_integer;

inline constexpr int32_t kSecondsPerWeek = 604800;
inline constexpr int kClockRowTop = 64;
inline constexpr int kClockRowsTop = 96;  // the rows below the clock row
inline constexpr const char* kClockLabel = "Set Clock";

// The offset reduced into one week, 0..604799 (-1 gives 604799, 604800 gives 0).
int32_t weekOffset(int64_t offsetSeconds);

// "Daily Maintenance" value text: -1 "Disabled", else "%d:00 %s" on a 12-hour dial.
void resetHourText(std::string& text, int32_t value, void* argument);

class clockPage : public menuPage {
 public:
  // Builds Day, Hour, Minute, (with extended access) Daily Maintenance and Exit Menu.
  clockPage(menuStack* stack, consoleContext& context);

  void handleInput(const ButtonStates& buttons) override;
  void draw(menuStyle& style) override;
  void onEnter() override;
  // Stores ClockOffset reduced into one week; the console's clocks take that value.
  // A page closed without ever being shown (the console left from a notice above it)
  // stores nothing, so an unset clock still comes up first next time.
  void onLeave() override;

  // The offset being edited (signed seconds).
  int32_t clockOffset() const { return clockOffset_; }
  // Index of the clock field being edited (0 Day, 1 Hour, 2 Minute), or -1.
  int editedField() const;
  // The clock row's text for now plus the edited offset.
  std::string clockText() const;

 private:
  static void storeOffset(int32_t value, void* page);
  static void reloadItem(int32_t value, void* item);

  consoleContext& context_;
  int32_t clockOffset_ = 0;
  bool shown_ = false;  // drawn or given the buttons since it was entered
};

}  // namespace krv::console
