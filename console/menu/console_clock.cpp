/*
 * Formats a shifted time as fixed-position text, using the given clock for the conversion to local
 * time.
 */
#include "console/menu/console_clock.h"

#include <cstdio>

namespace krv::console {

namespace {
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

std::string consoleClockText(const platform::Clock& clock, uint32_t t, int32_t offsetSeconds) {
  platform::LocalTime lt = clock.localTime(uint32_t(int64_t(t) + offsetSeconds));
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int hour12 = lt.hour % 12 == 0 ? 12 : lt.hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%s %2d:%02d%s", kWeekdays[(lt.weekday % 7 + 7) % 7], hour12, lt.minute,
                lt.hour < 12 ? "am" : "pm");
  return text;
}

}  // namespace krv::console
