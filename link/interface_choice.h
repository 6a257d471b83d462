// Which network interface the link uses: the KrvNetInterface setting names a dotted IPv4
// address in which an octet of 255 matches any value; without it the last IPv4
// interface that is not a loopback one is chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/wire.h"

namespace krv::link {

// Addresses have the first octet in the lowest byte.
struct NetInterface {
  std::string name;
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t broadcast() const { return address | ~netmask; }
};

// Strict dotted-quad parser ("10.0.255.7"); nullopt for anything else.
std::optional<uint32_t> parseDottedAddress(const std::string& text);
std::string formatAddress(uint32_t address);

// Index of the chosen interface in `interfaces` (already limited to IPv4), or nullopt.
std::optional<size_t> chooseInterface(const std::optional<uint32_t>& wanted, const std::vector<NetInterface>& interfaces);

}  // namespace krv::link
