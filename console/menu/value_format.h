// printf-style formatting of one number for item value texts. Formats can come from
// the settings store (per-game option descriptions), so only a format with at most
// one floating-point conversion is used; anything else falls back.
#pragma once

#include <string>

namespace krv::console {

// True when `format` holds literal text, "%%" and at most one conversion of a double
// (flags, width and precision of at most three digits, then one of f F e E g G a A).
bool isNumberFormat(const std::string& format);

// The number printed with `format`, or with `fallback` when the format is not safe.
std::string formatNumber(const std::string& format, double value, const char* fallback);

}  // namespace krv::console
