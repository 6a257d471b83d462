/*
 * Converts IPv4 addresses between dotted text and a number, and picks one entry of an interface
 * list by an exact or wildcard address. No state is kept between calls.
 */
#include "link/interface_choice.h"

#include <cstdio>

namespace krv::link {

std::optional<uint32_t> parseDottedAddress(const std::string& text) {
  uint32_t result = 0;
  size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      value = value * 10 + uint32_t(text[pos++] - '0');
    if (pos == start || value > 255) return std::nullopt;
    result |= value << (8 * octet);
  }
  if (pos != text.size()) return std::nullopt;
  return result;
}

std::string formatAddress(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
  return buf;
}

std::optional<size_t> chooseInterface(const std::optional<uint32_t>& wanted, const std::vector<NetInterface>& interfaces) {
  std::optional<size_t> chosen;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    uint32_t address = interfaces[i].address;
    if ((address & 0xFF) == 127) continue;
    if (!wanted) {
      chosen = i;
      continue;
    }
    uint32_t candidate = address;
    for (int octet = 0; octet < 4; ++octet) {
      uint32_t mask = 0xFFu << (8 * octet);
      if ((*wanted & mask) == mask) candidate |= mask;
    }
    if (candidate == *wanted) return i;
  }
  // With a wanted address nothing was stored in chosen, so a failed match gives nullopt, not a
  // fallback.
  return chosen;
}

}  // namespace krv::link
