/*
 * Turns registry export text into a list of settings changes, and turns keys and values back into
 * lines of that format. Reading goes through decodeFile, which yields UTF-8, then logicalLines,
 * which joins continued lines, then a single pass in parseRegFile that hands quoted names to
 * parseQuoted and value data to parseData. That pass carries the current key from line to line, so
 * what a value line means depends on the key line above it. The first failure ends the parse with
 * a line number, a reason and an empty change list. For writing, regKeyLine and regValueLine give
 * text without a header or final line break.
 */
#include "tools/krvreg/reg_text.h"

#include "common/settings_names.h"

#include <cctype>
#include <cstdio>

namespace krv::krvreg {
namespace {

// Registry value types other than text and DWORD, named for the refusal message.
struct HexType {
  unsigned number;
  const char* name;
};
// Consulted only to word the message: parseData refuses by comparing with the accepted types, so a
// number missing here is still refused, as "unknown".
constexpr HexType kForeignTypes[] = {
    {0, "none"},
    {3, "binary"},
    {5, "big-endian DWORD"},
    {6, "link"},
    {7, "multi-string"},
    {8, "resource list"},
    {9, "resource descriptor"},
    {10, "resource requirements"},
    {11, "QWORD"},
};

constexpr unsigned kHexText = 1;
constexpr unsigned kHexExpandText = 2;
constexpr unsigned kHexDword = 4;
constexpr unsigned kHexBinary = 3;  // plain "hex:"

struct Failure {
  int line;
  std::string reason;
};

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative char values, which bytes of 0x80
  // and up can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes a code point up to 0x10FFFF that is not a surrogate; utf16ToUtf8 sees to both. Example:
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | cp >> 6));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | cp >> 12));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | cp >> 18));
    out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE code units to UTF-8. `stopAtNul`: a zero unit ends the text (registry
// strings carry their terminator). False on an unpaired surrogate.
bool utf16ToUtf8(const uint8_t* bytes, size_t units, bool stopAtNul, std::string& out, size_t* badUnit) {
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8;
    if (u == 0 && stopAtNul) return true;
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra ++i skips the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = uint32_t(bytes[2 * i + 2]) | uint32_t(bytes[2 * i + 3]) << 8;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate on its own, or by a high one at the end or without its partner.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (badUnit) *badUnit = i;
      return false;
    }
    appendUtf8(out, u);
  }
  return true;
}

// The file's text as UTF-8, from a UTF-16LE file with its mark or a UTF-8 file.
bool decodeFile(std::string_view bytes, std::string& text, Failure& failure) {
  auto b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    failure = {1, "UTF-16 big-endian files are not supported; use UTF-16LE or UTF-8"};
    return false;
  }
  if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    size_t size = bytes.size() - 2;
    size_t units = size / 2;
    size_t bad = 0;
    if (!utf16ToUtf8(b + 2, units, false, text, &bad)) {
      std::string before;
      // Decodes just the units before the bad one, which are known to be good, so that their line
      // breaks give the line number for the message.
      utf16ToUtf8(b + 2, bad, false, before, nullptr);
      int line = 1;
      for (char c : before) line += c == '\n';
      failure = {line, "unpaired UTF-16 surrogate"};
      return false;
    }
    // The halving above drops an odd last byte, so it has to be reported here, on the last line of
    // the decoded text.
    if (size % 2) {
      int line = 1;
      for (char c : text) line += c == '\n';
      failure = {line, "UTF-16LE file ends in the middle of a character"};
      return false;
    }
    return true;
  }
  // The mark must go, or the header comparison in parseRegFile would fail on the first line.
  if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) bytes.remove_prefix(3);
  text.assign(bytes);
  return true;
}

struct LogicalLine {
  int number;  // of its first physical line
  std::string text;
};

// Physical lines (LF or CRLF) joined where a line ends in a backslash.
std::vector<LogicalLine> logicalLines(const std::string& text) {
  std::vector<LogicalLine> lines;
  size_t pos = 0;
  int number = 0;
  bool continuing = false;
  // The bound includes text.size(), so an empty text still gives one empty line, and so does the
  // end of a text that closes with a line break.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view physical(text.data() + pos, end - pos);
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
    // Counts physical lines, while a joined line keeps the number it started with, so errors point
    // at where the entry begins.
    ++number;
    if (continuing) {
      // Dropping the indent lets "hex(2):25,\" followed by "  00" join as "hex(2):25,00".
      lines.back().text.append(trim(physical));
    } else {
      lines.push_back({number, std::string(physical)});
    }
    std::string& current = lines.back().text;
    while (!current.empty() && (current.back() == ' ' || current.back() == '\t')) current.pop_back();
    // Tested after trailing blanks are gone, so a backslash followed by spaces still continues the
    // line. The backslash itself is not part of the text.
    continuing = !current.empty() && current.back() == '\\';
    if (continuing) current.pop_back();
    if (end == text.size()) break;
    pos = end + 1;
  }
  return lines;
}

// A quoted string at the start of `s` (with its escapes); advances `s` past it.
bool parseQuoted(std::string_view& s, std::string& out, std::string& reason) {
  if (s.empty() || s.front() != '"') {
    reason = "expected a quoted string";
    return false;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // Only success moves `s`, to just after the closing quote; callers go on from there to find
      // '=' or trailing text. `out` is appended to and may hold a partial string after a failure.
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (i + 1 >= s.size()) break;
      char next = s[i + 1];
      if (next != '\\' && next != '"') {
        reason = std::string("unknown escape \\") + next + " (only \\\\ and \\\" are escapes; write a backslash as \\\\)";
        return false;
      }
      out.push_back(next);
      ++i;
      continue;
    }
    out.push_back(c);
  }
  reason = "unterminated quoted string";
  return false;
}

// Callers pass at most 8 digits, which is what 32 bits hold, so the shift loses nothing. "1f"
// gives 1, then 1 << 4 | 15 = 31. Use `value` only on success, as a bad digit leaves it half
// built.
bool parseHexDigits(std::string_view s, size_t maxDigits, uint32_t& value) {
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value << 4 | uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return true;
}

bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out, std::string& reason) {
  s = trim(s);
  // No bytes at all is valid, so "hex(1):" is an empty text. Past this point each token needs a
  // digit, so a trailing comma such as "25,00," is refused.
  if (s.empty()) return true;
  size_t pos = 0;
  while (true) {
    size_t comma = s.find(',', pos);
    std::string_view token = trim(s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    uint32_t v = 0;
    if (!parseHexDigits(token, 2, v)) {
      reason = "bad hex byte '" + std::string(token.substr(0, 8)) + "'";
      return false;
    }
    out.push_back(uint8_t(v));
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

// Value data after '='. Sets the change's kind and value.
bool parseData(std::string_view data, SettingsChange& change, std::string& reason) {
  // The value's name is already in the change, put there by parseRegFile, so the kind is all a
  // deletion needs.
  if (data == "-") {
    change.kind = SettingsChange::Kind::kDeleteValue;
    return true;
  }
  change.kind = SettingsChange::Kind::kSetValue;
  SettingValue& v = change.value;
  if (!data.empty() && data.front() == '"') {
    // `data` is a local view that parseQuoted advances, so what remains afterwards is the text
    // behind the closing quote.
    if (!parseQuoted(data, v.text, reason)) return false;
    if (!trim(data).empty()) {
      reason = "unexpected text after the closing quote";
      return false;
    }
    v.type = kSettingText;
    return true;
  }
  if (startsWithNoCase(data, "dword:")) {
    std::string_view digits = trim(data.substr(6));
    if (!parseHexDigits(digits, 8, v.dword)) {
      reason = "bad DWORD '" + std::string(digits.substr(0, 12)) + "' (1 to 8 hex digits)";
      return false;
    }
    v.type = kSettingDword;
    return true;
  }
  if (startsWithNoCase(data, "hex")) {
    std::string_view rest = data.substr(3);
    unsigned type = kHexBinary;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      uint32_t t = 0;
      // The type number is itself hex: "hex(b)" means 11, the QWORD entry of kForeignTypes. `rest`
      // starts at '(', so the digits run from index 1 for close - 1 characters.
      if (close == std::string_view::npos || !parseHexDigits(rest.substr(1, close - 1), 8, t)) {
        reason = "bad hex type";
        return false;
      }
      type = t;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      reason = "expected ':' after the hex type";
      return false;
    }
    rest.remove_prefix(1);
    // Checked before the bytes are read, so an unsupported type is reported as such even when its
    // data is malformed too.
    if (type != kHexText && type != kHexExpandText && type != kHexDword) {
      char label[32];
      std::snprintf(label, sizeof label, type == kHexBinary ? "hex" : "hex(%x)", type);
      const char* name = "unknown";
      for (const auto& t : kForeignTypes)
        if (t.number == type) name = t.name;
      reason = std::string("type ") + label + " (" + name + ") is not one the settings store has (text and DWORD only)";
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!parseHexBytes(rest, bytes, reason)) return false;
    if (type == kHexDword) {
      if (bytes.size() != 4) {
        reason = "hex(4) DWORD needs exactly 4 bytes";
        return false;
      }
      v.type = kSettingDword;
      // Lowest byte first: 08,00,00,00 gives 8, the same as dword:00000008.
      v.dword = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
      return true;
    }
    if (bytes.size() % 2) {
      reason = "text in hex needs an even number of bytes (UTF-16LE)";
      return false;
    }
    // Reading stops at the first zero unit, and later bytes are ignored: 25,00,52,00,00,00 gives
    // "%R". A missing terminator is fine too.
    if (!utf16ToUtf8(bytes.data(), bytes.size() / 2, true, v.text, nullptr)) {
      reason = "unpaired UTF-16 surrogate in hex text";
      return false;
    }
    v.type = kSettingText;
    return true;
  }
  reason = "unknown value data '" + std::string(data.substr(0, 16)) + "'";
  return false;
}

}  // namespace

bool stripHive(std::string_view path, std::string* key, std::string* error) {
  size_t slash = path.find('\\');
  std::string_view first = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  // Must come before the refusal below, since HKEY_LOCAL_MACHINE also starts with "HKEY_". A bare
  // hive without a backslash gives an empty key.
  if (equalsNoCase(first, kHivePrefix) || equalsNoCase(first, "HKLM")) {
    key->assign(rest);
    return true;
  }
  if (startsWithNoCase(first, "HKEY_") || equalsNoCase(first, "HKCU") || equalsNoCase(first, "HKCR") ||
      equalsNoCase(first, "HKU") || equalsNoCase(first, "HKCC")) {
    *error = "hive " + std::string(first) + " refused: the settings store holds only HKEY_LOCAL_MACHINE";
    return false;
  }
  key->assign(path);
  return true;
}

RegParseResult parseRegFile(std::string_view bytes) {
  RegParseResult result;
  // Clears the changes gathered so far, so a caller never gets part of a file along with an error.
  auto fail = [&](int line, std::string reason) {
    result.ok = false;
    result.changes.clear();
    result.errorLine = line;
    result.error = std::move(reason);
    return result;
  };
  std::string text;
  Failure failure;
  if (!decodeFile(bytes, text, failure)) return fail(failure.line, failure.reason);

  std::vector<LogicalLine> lines = logicalLines(text);
  // Blank lines may come before the header, but the header itself must match exactly, letter case
  // included.
  size_t i = 0;
  while (i < lines.size() && trim(lines[i].text).empty()) ++i;
  if (i == lines.size() || (trim(lines[i].text) != kRegHeader5 && trim(lines[i].text) != kRegHeader4))
    return fail(i < lines.size() ? lines[i].number : 1,
                std::string("not a registry file: the first line must be \"") + kRegHeader5 + "\" or \"" + kRegHeader4 + "\"");

  bool haveKey = false;   // a [key] line is in force
  // Only chooses the wording of the error for a value line without a key.
  bool afterDeletion = false;
  std::string key;
  for (++i; i < lines.size(); ++i) {
    const int n = lines[i].number;
    std::string_view line = trim(lines[i].text);
    // decodeFile lets zero characters through, so they are caught here; standing before the
    // comment test, this covers comment lines as well.
    if (line.find('\0') != std::string_view::npos) return fail(n, "NUL character in the line");
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the line has at least two characters when size() - 2 is
      // taken below.
      if (line.back() != ']') return fail(n, "key line without its closing ']'");
      std::string_view inner = line.substr(1, line.size() - 2);
      bool deletion = !inner.empty() && inner.front() == '-';
      if (deletion) inner.remove_prefix(1);
      std::string path, error;
      if (!stripHive(inner, &path, &error)) return fail(n, error);
      if (std::string problem = keyPathProblem(path); !problem.empty()) return fail(n, problem);
      // stripHive accepts a path without a hive, but a file must name one, so "[Software\Korvane]"
      // is refused here. Other hives have already failed above with their own message.
      if (inner.empty() || (!equalsNoCase(inner.substr(0, inner.find('\\')), kHivePrefix) &&
                            !equalsNoCase(inner.substr(0, inner.find('\\')), "HKLM")))
        return fail(n, "key must start with HKEY_LOCAL_MACHINE\\");
      RegChange c;
      c.line = n;
      c.change.key = path;
      if (deletion) {
        // Stays true for an empty path or one made only of backslashes, both of which mean the
        // root of the store.
        bool top = true;
        for (char ch : path) top = top && ch == '\\';
        if (top) return fail(n, "refusing to delete the whole settings store");
        c.change.kind = SettingsChange::Kind::kDeleteKey;
        // Without this reset, values after a deletion would go to the key that was in force before
        // it.
        haveKey = false;
        afterDeletion = true;
      } else {
        // A key line is a change of its own, so a key with no values under it is still created.
        c.change.kind = SettingsChange::Kind::kCreateKey;
        haveKey = true;
        afterDeletion = false;
        key = path;
      }
      result.changes.push_back(std::move(c));
      continue;
    }
    if (line.front() == '@' || line.front() == '"') {
      if (!haveKey)
        return fail(n, afterDeletion ? "value line after a key deletion; a value needs a [key] line"
                                     : "value line before any [key] line");
      RegChange c;
      c.line = n;
      c.change.key = key;
      std::string reason;
      if (line.front() == '@') {
        // The name stays empty, which is how the unnamed value is stored; regValueLine writes an
        // empty name back as '@'.
        line.remove_prefix(1);
      } else if (!parseQuoted(line, c.change.value.name, reason)) {
        return fail(n, "value name: " + reason);
      }
      if (std::string problem = valueNameProblem(c.change.value.name); !problem.empty()) return fail(n, problem);
      line = trim(line);
      if (line.empty() || line.front() != '=') return fail(n, "expected '=' after the value name");
      line = trim(line.substr(1));
      if (!parseData(line, c.change, reason)) return fail(n, reason);
      result.changes.push_back(std::move(c));
      continue;
    }
    return fail(n, "not a key, value or comment line");
  }
  result.ok = true;
  return result;
}

namespace {

// Inverse of parseQuoted, escaping the same two characters: C:\Korvane becomes "C:\\Korvane" with
// its quotes.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// UTF-8 to UTF-16LE bytes; a byte that is not valid UTF-8 is taken as Latin-1.
std::vector<uint8_t> utf16le(const std::string& s) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0xC0 && b < 0xF8) {
      len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
      // 4. E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
      cp = b & (0x3F >> (len - 1));
      bool valid = i + len <= s.size();
      for (size_t k = 1; valid && k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        valid = (c & 0xC0) == 0x80;
        cp = cp << 6 | (c & 0x3F);
      }
      // Falling back to length 1 consumes only the lead byte, so the bytes after it are examined
      // again on their own.
      if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = b, len = 1;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower bits 0x200 give DE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  // The terminator that registry strings carry; parseData stops at it when the text is read back.
  unit(0);
  return out;
}

}  // namespace

std::string regKeyLine(const std::string& key) {
  return key.empty() ? std::string("[") + kHivePrefix + "]" : std::string("[") + kHivePrefix + "\\" + key + "]";
}

bool regValueLine(const SettingValue& value, std::string* line) {
  // Returns before *line is touched, so the caller's string is unchanged on false.
  if (holdsControlCharacter(value.name)) return false;
  std::string out = value.name.empty() ? "@=" : quote(value.name) + "=";
  if (value.type == kSettingDword) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", value.dword);
    out += digits;
  } else if (value.text.find_first_of("\r\n") == std::string::npos) {
    out += quote(value.text);
  } else {
    // A line break cannot stand in a quoted string: write the text as hex(1), wrapped
    // like regedit does.
    out += "hex(1):";
    auto bytes = utf16le(value.text);
    for (size_t i = 0; i < bytes.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      out += hex;
      // The comma goes only between bytes, because parseHexBytes refuses an empty token at the
      // end.
      if (i + 1 < bytes.size()) {
        out += ",";
        size_t lineStart = out.rfind('\n');
        size_t column = out.size() - (lineStart == std::string::npos ? 0 : lineStart + 1);
        // A continued line holds 2 + 3 * 25 = 77 characters after its 25th byte and breaks there.
        // logicalLines removes the backslash and the two-space indent on reading.
        if (column > 76) out += "\\\n  ";
      }
    }
  }
  *line = std::move(out);
  return true;
}

}  // namespace krv::krvreg
