// Labels of removable media: the upgrade CD mounted at the disc root's folder
// ("/media/cdrom/") and the floppy at "/media/floppy/". A medium answers at a folder
// while a device is mounted there (the mount table); its label is read from the device
// with libblkid, or from udev's /dev/disk/by-label links where the device cannot be
// opened by this process.
#pragma once

#include <optional>
#include <string>

namespace krv::platform {

inline constexpr const char* kMountTablePath = "/proc/self/mounts";
inline constexpr const char* kByLabelFolder = "/dev/disk/by-label";

class VolumeLabels {
 public:
  virtual ~VolumeLabels() = default;
  // nullopt when no medium answers at the folder; else its label ("" when it has none).
  virtual std::optional<std::string> queryVolume(const std::string& folder) = 0;
};

// The machine's media: the mount table and the devices in it.
class MountedVolumeLabels final : public VolumeLabels {
 public:
  explicit MountedVolumeLabels(std::string mountTable = kMountTablePath, std::string byLabelFolder = kByLabelFolder);
  std::optional<std::string> queryVolume(const std::string& folder) override;

 private:
  std::string mountTable_;
  std::string byLabel_;
};

// The device (or image file) mounted at `folder` in a file of the format of
// /proc/self/mounts; empty when nothing is mounted there. Trailing slashes do not count.
std::string mountedDevice(const std::string& folder, const std::string& mountTable);

// The filesystem label libblkid finds on a device or an image file: "" for a filesystem
// without one, nullopt when the device cannot be read or holds no known filesystem.
std::optional<std::string> probeVolumeLabel(const std::string& device);

// The label udev published for the device as a link in byLabelFolder; nullopt when none.
std::optional<std::string> labelFromLinks(const std::string& device, const std::string& byLabelFolder);

// Test double: a folder is a medium while the file "<folder>.label" exists beside it
// (the folder's path without its trailing slash, plus ".label"); the file's first line
// is the label, however long.
class LabelFileVolumes final : public VolumeLabels {
 public:
  std::optional<std::string> queryVolume(const std::string& folder) override;
  // The label file of a folder.
  static std::string labelFileOf(const std::string& folder);
};

}  // namespace krv::platform
