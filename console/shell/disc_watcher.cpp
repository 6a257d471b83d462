/*
 * Compares each fresh look at the mount table with the last known state and turns the difference
 * into an arrival or removal code.
 */
#include "console/shell/disc_watcher.h"

#include <cctype>

#include "platform/volume_labels.h"

namespace krv::console {

namespace {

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
  // This first read is the baseline: a disc already mounted now shows through mounted() and is not
  // reported by poll() as an arrival.
  mounted_ = readMounted();
  lastRead_ = clock_.tickMs();
}

bool discWatcher::readMounted() const { return !platform::mountedDevice(root_, table_).empty(); }

int discWatcher::poll() {
  const uint32_t now = clock_.tickMs();
  // Unsigned subtraction survives tick wrap: lastRead_ 0xFFFFFF9C and now 100 give 200, still
  // below 500.
  if (now - lastRead_ < kMountPollMs) return kDiscNoChange;
  lastRead_ = now;
  const bool mounted = readMounted();
  if (mounted == mounted_) return kDiscNoChange;
  mounted_ = mounted;
  return mounted ? kDiscArrived : kDiscRemoved;
}

}  // namespace krv::console
