// The network reset the console queues ("netreset", the Link Settings page's "Reset
// Settings"): puts the cabinet's LAN interface back to the link configuration the package
// ships (share/korvane/network/ under the install root), through the network manager the
// cabinet runs: systemd-networkd (the file goes to /etc/systemd/network, then networkctl
// reload and reconfigure) or NetworkManager (the keyfile goes to
// /etc/NetworkManager/system-connections, then nmcli reload and up). Never on a
// development PC (_KrvDev): its network is the developer's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krv::netreset {

// Settings (under Software\Korvane).
inline constexpr const char* kLanInterfaceValue = "LanInterface";  // the LAN interface's name
// Folder the tools (systemctl, networkctl, nmcli) are taken from; absent: found on PATH.
inline constexpr const char* kNetworkToolFolderValue = "NetworkToolFolder";
// Folder the manager's configuration folders lie under; absent: "/".
inline constexpr const char* kNetworkConfigRootValue = "NetworkConfigRoot";

// The shipped files, in <root>/share/korvane/network/, with "@INTERFACE@" for the name.
inline constexpr const char* kTemplateFolder = "share/korvane/network";
inline constexpr const char* kNetworkdTemplate = "korvane-lan.network";
inline constexpr const char* kNetworkManagerTemplate = "korvane-lan.nmconnection";
// Where they are written, under the configuration root.
inline constexpr const char* kNetworkdFile = "etc/systemd/network/50-korvane-lan.network";
inline constexpr const char* kNetworkManagerFile = "etc/NetworkManager/system-connections/korvane-lan.nmconnection";
inline constexpr const char* kConnectionName = "korvane-lan";

// Error record code when the reset did not happen.
inline constexpr uint32_t kResetFailedCode = 0x1000061;

enum class Manager { kNone, kNetworkd, kNetworkManager };

// The LAN interface: the LanInterface setting, else the first physical Ethernet port of
// this network namespace. nullopt when there is none (or the named one is not here).
std::optional<std::string> lanInterface();

// The network manager that runs here (asked with systemctl is-active).
Manager runningManager(const std::string& toolFolder);

// The whole reset; 0 done, 1 not done (the reason is logged and in the error record).
int resetLan();

}  // namespace krv::netreset
