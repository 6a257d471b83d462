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

// True when the text holds a byte no text file has: NUL or another control character
// besides tab, CR and LF.
bool looksBinary(std::string_view text);

}  // namespace krv::console
