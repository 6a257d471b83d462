// Short "key=value" text files read by the service pages: the upgrade disc's "DISK.ID"
// and the update tool's description. Lines end with CR, LF or both; a line gives the
// value of a key when its text before the first "=" equals the key without regard to
// case; the value is the rest of that line; the first matching line counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv::console {

std::optional<std::string> lookupKey(std::string_view text, std::string_view key);

// The first `limit` bytes of a file; nullopt when it cannot be opened or is no plain
// file (a folder, a device, a pipe).
std::optional<std::string> readFileStart(const std::string& path, size_t limit);

// The DOS end-of-file byte: editors and copy tools of that family end text files with it.
inline constexpr char kDosEndOfFile = '\x1A';

// The text of a key=value file as its reader takes it: nullopt when it holds a NUL byte
// anywhere in what was read (no text file does; a binary or UTF-16 file does); else the
// text up to the first end-of-file byte, with the other control bytes (all but tab, CR
// and LF) left out.
std::optional<std::string> keyValueText(std::string_view raw);

}  // namespace krv::console
