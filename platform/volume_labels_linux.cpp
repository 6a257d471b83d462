/*
 * Finds the label of the medium mounted at a folder. A query first looks the folder up in the
 * mount table, then probes the device found there with libblkid, then searches udev's links for
 * one that leads to the same device. Each step hands on only when it has no answer, and a mounted
 * device that yields nothing still counts as a medium with an empty label. The label-file variant
 * skips all this and reads one line from a file beside the folder.
 */
#include <blkid/blkid.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/volume_labels.h"

namespace krv::platform {

namespace fs = std::filesystem;

namespace {

// The size check keeps the root folder: "/" stays "/" instead of becoming empty, while
// "/media/cdrom//" becomes "/media/cdrom".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The mount table escapes blanks, tabs, newlines and backslashes as octal "\ooo".
std::string unescapeOctal(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash counts as an escape only with three octal digits after it; otherwise it is
    // copied as it stands. "my\040stick" gives "my stick", as octal 040 is 32.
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

// udev escapes unsafe characters of a label as "\xhh".
std::string unescapeHex(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Same scheme with two hex digits: "\x20" is 32, a blank. The bound makes sure both digits
    // exist.
    if (name[i] == '\\' && i + 3 < name.size() && name.compare(i, 2, "\\x") == 0) {
      const std::string digits = name.substr(i + 2, 2);
      if (digits.size() == 2 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        out.push_back(char(std::stoi(digits, nullptr, 16)));
        // Passes "x" and the two digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

}  // namespace

std::string mountedDevice(const std::string& folder, const std::string& mountTable) {
  const std::string wanted = withoutTrailingSlash(folder);
  std::ifstream in(mountTable);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    // The last mount at a folder is the one seen there.
    if (withoutTrailingSlash(unescapeOctal(mountPoint)) == wanted) found = unescapeOctal(device);
  }
  return found;
}

std::optional<std::string> probeVolumeLabel(const std::string& device) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (!probe) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  std::optional<std::string> label;
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    size_t length = 0;
    // The value belongs to the probe, so it is copied before the probe is freed. strnlen drops the
    // terminating null that the length may count.
    if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
      label = std::string(value, strnlen(value, length));
    else
      label = std::string();
  }
  blkid_free_probe(probe);
  return label;
}

std::optional<std::string> labelFromLinks(const std::string& device, const std::string& byLabelFolder) {
  std::error_code ec;
  // Resolving both sides lets a device that is itself given through a link match.
  const fs::path target = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  // With an error code, a missing folder gives an empty loop instead of an exception.
  for (const fs::directory_entry& link : fs::directory_iterator(byLabelFolder, ec)) {
    std::error_code linkError;
    if (fs::canonical(link.path(), linkError) == target && !linkError) return unescapeHex(link.path().filename().string());
  }
  return std::nullopt;
}

MountedVolumeLabels::MountedVolumeLabels(std::string mountTable, std::string byLabelFolder)
    : mountTable_(std::move(mountTable)), byLabel_(std::move(byLabelFolder)) {}

std::optional<std::string> MountedVolumeLabels::queryVolume(const std::string& folder) {
  const std::string device = mountedDevice(folder, mountTable_);
  if (device.empty()) return std::nullopt;
  // This tests for a value, not for text: a known filesystem without a label returns "" here and
  // the links are not asked.
  if (std::optional<std::string> label = probeVolumeLabel(device)) return label;
  if (std::optional<std::string> label = labelFromLinks(device, byLabel_)) return label;
  return std::string();  // mounted, but its label cannot be read here
}

std::string LabelFileVolumes::labelFileOf(const std::string& folder) { return withoutTrailingSlash(folder) + ".label"; }

std::optional<std::string> LabelFileVolumes::queryVolume(const std::string& folder) {
  std::ifstream in(labelFileOf(folder), std::ios::binary);
  if (!in) return std::nullopt;
  std::string label;
  std::getline(in, label);
  return label;
}

}  // namespace krv::platform
