// What makes a medium an upgrade disc: its volume label, its disc identification file
// "DISK.ID" in the root folder, and the installer on it. Media are outside input: at
// most the first 255 characters of "DISK.ID" are read, binary content counts as
// unreadable (a DOS end-of-file byte and stray control bytes do not), and an installer
// is used only when it is a plain file on the medium itself (no link or path leading
// off it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krv::console {

inline constexpr const char* kUpgradeLabel = "KORVANE";  // compared exactly, with case
inline constexpr size_t kVolumeLabelMax = 11;
inline constexpr const char* kDiskIdFile = "DISK.ID";
inline constexpr size_t kDiskIdReadMax = 255;
inline constexpr size_t kDiskTitleMax = 63;

struct diskIdentification {
  std::string title;  // at most 63 bytes, never empty
  float version = 0;
  int32_t disk = 1;   // this disc's number in the set
  int32_t ndisk = 1;  // discs in the set
  uint32_t appid = 0;
};

// Parses the identification text (already cut to its first 255 characters) as
// keyValueText reads it: it ends at a DOS end-of-file byte, other control bytes are left
// out. nullopt when it counts as unreadable: a NUL byte (binary content), or no "title".
std::optional<diskIdentification> parseDiskIdentification(std::string_view raw);
// Reads "DISK.ID" from the medium's root folder; nullopt when absent or unreadable.
std::optional<diskIdentification> readDiskIdentification(const std::string& folder);

// The label as compared: its first 11 characters.
std::string comparedLabel(const std::string& label);
// A valid upgrade CD: label KORVANE, a readable identification with a title, disc 1.
bool validUpgradeCd(const std::optional<std::string>& label, const std::optional<diskIdentification>& id);
// A valid upgrade floppy: label KORVANE, and no readable identification or disc 1.
bool validUpgradeFloppy(const std::optional<std::string>& label, const std::optional<diskIdentification>& id);

enum class installerCheck {
  kAbsent,    // no such file on the medium
  kOnMedium,  // a plain file inside the medium's folder, links followed
  kRefused,   // it leads off the medium, or is no plain file
};
// Checks `name` (a relative name) in the medium's folder; `why` receives the reason of
// a refusal.
installerCheck checkInstaller(const std::string& folder, const std::string& name, std::string* why = nullptr);

// A title made safe to draw: valid UTF-8 as it is, anything else read as Latin-1.
std::string drawableText(std::string_view bytes);

}  // namespace krv::console
