#include "console/shell/disc_watcher.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace krv::console {

namespace {

// Mount points escape blanks, tabs, newlines and backslashes as octal "\ooo".
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(char(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string discRootFromSetupPath(const std::string& setupPath) {
  if (setupPath.size() == 3 && setupPath[1] == ':' && setupPath[2] == '\\') {
    std::string root = setupPath;
    for (char& c : root) c = char(std::toupper(static_cast<unsigned char>(c)));
    return root;
  }
  return "D:\\";
}

discWatcher::discWatcher(std::string localRoot, platform::Clock& clock, std::string mountTable)
    : root_(withoutTrailingSlash(std::move(localRoot))), clock_(clock), table_(std::move(mountTable)) {
  mounted_ = readMounted();
  lastRead_ = clock_.tickMs();
}

bool discWatcher::readMounted() const {
  std::ifstream in(table_);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    if (withoutTrailingSlash(unescapeMountField(mountPoint)) == root_) return true;
  }
  return false;
}

int discWatcher::poll() {
  const uint32_t now = clock_.tickMs();
  if (now - lastRead_ < kMountPollMs) return kDiscNoChange;
  lastRead_ = now;
  const bool mounted = readMounted();
  if (mounted == mounted_) return kDiscNoChange;
  mounted_ = mounted;
  return mounted ? kDiscArrived : kDiscRemoved;
}

}  // namespace krv::console
