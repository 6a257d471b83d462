// Upgrade discs arriving at and leaving the disc root. A disc is present while the disc
// root's folder ("/media/cdrom/" for "D:\") is a mount point in the mount table; the
// frame loop polls, and the table is read at most every 500 ms, so a mount or unmount
// by the system's automounter is seen within half a second.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace krv::console {

// The stored disc root: "D:\" unless SetupPath is a three-character text ending in ":\"
// (upper-cased).
std::string discRootFromSetupPath(const std::string& setupPath);

// Disc states as the upgrade page reads them.
inline constexpr int kDiscNoChange = 0;
inline constexpr int kDiscArrived = 1;
inline constexpr int kDiscRemoved = 2;

inline constexpr uint32_t kMountPollMs = 500;
inline constexpr const char* kMountTable = "/proc/self/mounts";

class discWatcher {
 public:
  // localRoot is the mapped disc root ("/media/cdrom/"); mountTable a file in the
  // format of /proc/self/mounts.
  discWatcher(std::string localRoot, platform::Clock& clock, std::string mountTable = kMountTable);

  // kDiscArrived or kDiscRemoved when the mount changed since the last poll that read
  // the table, else kDiscNoChange.
  int poll();
  bool mounted() const { return mounted_; }
  const std::string& localRoot() const { return root_; }

 private:
  bool readMounted() const;

  std::string root_;
  platform::Clock& clock_;
  std::string table_;
  bool mounted_ = false;
  uint32_t lastRead_ = 0;
};

}  // namespace krv::console
