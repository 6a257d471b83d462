/*
 * Reads the exporter's settings from the store, one value at a time, each with its own default.
 */
#include "tools/krvexporter/exporter_settings.h"

#include "common/settings.h"

namespace krv::exporter {

ExporterSettings readExporterSettings(std::string* problem) {
  ExporterSettings s;
  s.enabled = readDword(kExporterKey, "Enabled", 0) != 0;
  s.address = readText(kExporterKey, "Address", kDefaultAddress);
  const uint32_t port = readDword(kExporterKey, "Port", kDefaultPort);
  // Checked before narrowing: 70000 cast to uint16_t would become 4464. s.port keeps its default
  // instead.
  if (port > 65535) {
    if (problem) *problem = "Port " + std::to_string(port) + " is not a TCP port; using " + std::to_string(kDefaultPort);
  } else {
    s.port = uint16_t(port);
  }
  s.name = readText(kExporterKey, "Name", "");
  s.cabinetId = readDword(kRootKey, "CabinetID", 1);
  return s;
}

}  // namespace krv::exporter
