// Where the exporter's own settings live and what they default to: one key,
// "Software\Korvane\Exporter", so an operator sets it up with krvreg or a profile.
//   Enabled  DWORD  0      nonzero: the exporter serves; otherwise it ends at once
//   Address  text   "0.0.0.0"  IPv4 address to listen on (all of the cabinet's addresses)
//   Port     DWORD  9877   TCP port (0: one the system picks, for tests)
//   Name     text   ""     the cabinet's name in every series (cabinet_name)
// The cabinet ID is the root value CabinetID (default 1), as the link reads it.
#pragma once

#include <cstdint>
#include <string>

namespace krv::exporter {

inline constexpr const char* kExporterKey = "Software\\Korvane\\Exporter";
inline constexpr const char* kDefaultAddress = "0.0.0.0";
inline constexpr uint16_t kDefaultPort = 9877;

struct ExporterSettings {
  bool enabled = false;
  std::string address = kDefaultAddress;
  uint16_t port = kDefaultPort;
  std::string name;
  uint32_t cabinetId = 1;
};

// Reads the settings above; a missing value or store gives its default. A port above
// 65535 is refused (enabled stays as stored; `problem` names the value).
ExporterSettings readExporterSettings(std::string* problem);

}  // namespace krv::exporter
