// The rules for key and value names of the settings store, shared by the store itself
// and by the tools that bring names into it (krvreg's import and add): no control
// characters, and the registry's limits of length and depth. Header only, so the import
// parser can use it without the store.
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

// The registry's limits, kept by the store.
inline constexpr size_t kKeyNameMax = 255;      // characters of one key name
inline constexpr size_t kValueNameMax = 16383;  // characters of a value name
inline constexpr size_t kKeyDepthMax = 512;     // levels of a key path

// Characters of a UTF-8 text (bytes that start one).
inline size_t characterCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A long name cut for a message.
inline std::string shortName(std::string_view name) {
  return name.size() > 40 ? printableName(name.substr(0, 40)) + "..." : printableName(name);
}

// Why a value name cannot be stored; empty when it can.
inline std::string valueNameProblem(std::string_view name) {
  if (holdsControlCharacter(name)) return "value name \"" + printableName(name) + "\" holds a control character";
  if (size_t n = characterCount(name); n > kValueNameMax)
    return "value name \"" + shortName(name) + "\" has " + std::to_string(n) + " characters; the store takes at most " +
           std::to_string(kValueNameMax);
  return {};
}

// Why one key name (a component of a path) cannot be stored; empty when it can.
inline std::string keyNameProblem(std::string_view name) {
  if (holdsControlCharacter(name)) return "key name \"" + printableName(name) + "\" holds a control character";
  if (size_t n = characterCount(name); n > kKeyNameMax)
    return "key name \"" + shortName(name) + "\" has " + std::to_string(n) + " characters; the store takes at most " +
           std::to_string(kKeyNameMax);
  return {};
}

// Levels of a key path: its non-empty components.
inline size_t keyDepth(std::string_view path) {
  size_t depth = 0;
  bool inName = false;
  for (char c : path) {
    if (c == '\\') {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++depth;
    }
  }
  return depth;
}

// Why a key path ("Software\Korvane\Apps") cannot be stored; empty when it can.
inline std::string keyPathProblem(std::string_view path) {
  if (size_t depth = keyDepth(path); depth > kKeyDepthMax)
    return "key is " + std::to_string(depth) + " levels deep; the store takes at most " + std::to_string(kKeyDepthMax);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (std::string problem = keyNameProblem(path.substr(start, end - start)); !problem.empty()) return problem;
    start = end + 1;
  }
  return {};
}

}  // namespace krv
