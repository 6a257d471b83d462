/*
 * Prints one double with a printf-style format that is checked first. formatNumber() hands a
 * format to snprintf only if isNumberFormat() accepts it; otherwise it logs the format and uses
 * the fallback, which is not checked and must itself suit a single double.
 */
#include "console/menu/value_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/debug_out.h"

namespace krv::console {

namespace {
// strchr would also match the terminator; a format character never is one.
bool oneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
}  // namespace

bool isNumberFormat(const std::string& format) {
  // printf sees the text only up to its first NUL.
  if (format.find('\0') != std::string::npos) return false;
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && oneOf(format[i], "-+ #0")) ++i;
    int digits = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i, ++digits;
    if (digits > 3) return false;
    if (i < format.size() && format[i] == '.') {
      ++i;
      digits = 0;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i, ++digits;
      if (digits > 3) return false;
    }
    // A length modifier such as the L in "%Lf" fails here too, as it would make printf read
    // another type than the double passed.
    if (i >= format.size() || !oneOf(format[i], "fFeEgGaA")) return false;
    if (++conversions > 1) return false;
  }
  return true;
}

std::string formatNumber(const std::string& format, double value, const char* fallback) {
  const char* used = format.c_str();
  if (!isNumberFormat(format)) {
    platform::debugOut("menu: value format \"%s\" is not a number format, using \"%s\"", format.c_str(), fallback);
    used = fallback;
  }
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The text is cut at 255 characters: "%999f" passes the check but yields 255 characters of
  // padding.
  std::snprintf(text, sizeof text, used, value);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace krv::console
