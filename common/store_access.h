// Whether this process may reach the settings store's files, said as a user can act on
// it: a member of the group korvane reads and changes the store; anyone else is told to
// join it. Tools check this before they use the store, and describe a permission error
// from the file system the same way.
#pragma once

#include <string>
#include <system_error>

namespace krv {

// The group that owns the store's folder, the bus names' calls and the named events.
inline constexpr const char* kCabinetGroup = "korvane";

// Why this process cannot read (or, with `change`, create or change) the store at `path`:
// the path that refused, the system's reason and what to do. Empty when nothing refuses
// for lack of permission (a missing store, or a read-only medium, is left to the store).
std::string storeAccessProblem(const std::string& path, bool change);

// A refusal on `path` (an errno value) as one line: "<path>: <reason>; join the group
// korvane ..." for a permission error, "<path>: <reason>" for any other.
std::string accessRefusal(const std::string& path, int error);

// The same for a file system error a library call raised.
std::string accessRefusal(const std::string& path, const std::error_code& error);

}  // namespace krv
