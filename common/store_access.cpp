#include "common/store_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace krv {
namespace {

// errno of access(2) for this process's effective ids, 0 when allowed.
int accessError(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

bool permissionError(int error) { return error == EACCES || error == EPERM; }

// The first folder on the way to `path` this process may not pass through.
std::string closedFolder(const std::string& path) {
  std::filesystem::path walked;
  for (const auto& part : std::filesystem::path(path).parent_path()) {
    walked /= part;
    if (permissionError(accessError(walked.string(), X_OK))) return walked.string();
  }
  return {};
}

}  // namespace

std::string accessRefusal(const std::string& path, int error) {
  std::string line = path + ": " + std::strerror(error);
  if (permissionError(error))
    line += std::string("; join the group ") + kCabinetGroup + " (adduser USER " + kCabinetGroup +
            ", then log in again) or run this as root";
  return line;
}

std::string accessRefusal(const std::string& path, const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return accessRefusal(path, error.value());
  return path + ": " + error.message();
}

std::string storeAccessProblem(const std::string& path, bool change) {
  if (std::string folder = closedFolder(path); !folder.empty())
    return "cannot reach the settings store " + path + ": " + accessRefusal(folder, EACCES);
  struct stat st {};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (stat(path.c_str(), &st) != 0) {
    // A new store is made by the first change: its folder must take it.
    if (change && errno == ENOENT && !folder.empty()) {
      int error = accessError(folder, W_OK | X_OK);
      if (permissionError(error)) return "cannot create the settings store " + path + ": " + accessRefusal(folder, error);
    }
    return {};
  }
  if (int error = accessError(path, R_OK); permissionError(error))
    return "cannot read the settings store: " + accessRefusal(path, error);
  return {};
}

}  // namespace krv
