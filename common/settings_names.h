// The rules for key and value names of the settings store, shared by the store itself
// and by the tools that bring names into it (krvreg's import and add). Header only, so
// the import parser can use it without the store.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace krv {

// True when the text holds a control character (below 0x20, or DEL), which no key or
// value name may: such a name cannot be written in a registry export file, so one bad
// name would keep every backup from being made.
inline bool holdsControlCharacter(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// The name as it can stand in a one-line message: control characters as \n, \t, \xNN.
inline std::string printableName(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Why a value name cannot be stored; empty when it can.
inline std::string valueNameProblem(std::string_view name) {
  if (holdsControlCharacter(name)) return "value name \"" + printableName(name) + "\" holds a control character";
  return {};
}

// Why a key path ("Software\Korvane\Apps") cannot be stored; empty when it can.
inline std::string keyPathProblem(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (holdsControlCharacter(part)) return "key name \"" + printableName(part) + "\" holds a control character";
    start = end + 1;
  }
  return {};
}

}  // namespace krv
