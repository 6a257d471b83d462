// The console's clock text: "Sun 12:05am". Weekday in characters 0 to 2, the 12-hour
// hour in 4 and 5 (right-aligned), the minutes in 7 and 8.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace krv::console {

// The text for time t (seconds since 1970) plus offsetSeconds, in the local time of
// `clock`.
std::string consoleClockText(const platform::Clock& clock, uint32_t t, int32_t offsetSeconds);

}  // namespace krv::console
