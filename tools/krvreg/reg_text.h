// The registry export text format that krvreg reads and writes:
//
//   Windows Registry Editor Version 5.00        (or REGEDIT4)
//
//   [HKEY_LOCAL_MACHINE\Software\Korvane]       a key (HKLM\ is accepted too)
//   @="Launch"                                  the unnamed value
//   "RootPath"="C:\\Korvane"                    text; escapes \\ and \"
//   "CoinsPerPlay"=dword:00000008               DWORD
//   "Path"=hex(2):25,00,52,00,00,00             expandable text (UTF-16LE bytes), kept as text
//   "Old"=-                                     deletes a value
//   [-HKEY_LOCAL_MACHINE\Software\Korvane\Old]  deletes a key with its subkeys
//
// Files are UTF-16LE with a byte-order mark or UTF-8; a line ending in a backslash
// continues on the next one; lines starting with ';' are comments. hex(1) (text) and
// hex(4) (DWORD) are the store's own types in hex form and are read too; every other
// type is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

namespace krv::krvreg {

inline constexpr const char* kRegHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr const char* kRegHeader4 = "REGEDIT4";
inline constexpr const char* kHivePrefix = "HKEY_LOCAL_MACHINE";

// One change of a parsed file with the line it came from (the first line of a
// continued line).
struct RegChange {
  int line = 0;
  SettingsChange change;
};

struct RegParseResult {
  bool ok = false;
  std::vector<RegChange> changes;  // in file order
  int errorLine = 0;               // when !ok; 0 = not tied to a line
  std::string error;               // reason, without the line number
};

// Parses a whole file (raw bytes, any of the accepted encodings). Nothing is applied.
RegParseResult parseRegFile(std::string_view bytes);

// Strips "HKEY_LOCAL_MACHINE\" or "HKLM\" (any letter case) from a key path; a path
// without a hive is taken as it is. False (with the hive in *error) for another hive.
bool stripHive(std::string_view path, std::string* key, std::string* error);

// Export text pieces.
std::string regKeyLine(const std::string& key);  // "[HKEY_LOCAL_MACHINE\key]"
// `"name"=...` for one value; false when the value cannot be written in this format
// (a name with a control character, which the store no longer takes).
bool regValueLine(const SettingValue& value, std::string* line);

}  // namespace krv::krvreg
