// Restarting the PC: the one place that decides whether and how this machine restarts.
// The start-up procedure (a pending restart, ShellState 0x2, set by the input server's
// reset, the USB IO card's failed starts or the console), the input server's own reboot
// after a watchdog reset and the console's fail-safe start all go through it.
//
// The command is the setting RebootCommand; an empty text means this PC never restarts.
// Without the setting a cabinet (HardwareVersion nonzero, _KrvDev 0) whose store is the
// machine's own (/var/lib/korvane/settings.db) runs "systemctl reboot"; anything else (a development
// PC, a development or test world with a settings file of its own) only logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krv {

inline constexpr const char* kRebootCommandValue = "RebootCommand";
inline constexpr const char* kDefaultRebootCommand = "systemctl reboot";
inline constexpr uint32_t kShellStateRestartPending = 0x2;  // ShellState: a PC restart is pending

// The command that restarts this PC, "" when it never restarts.
std::string restartCommand();
// The rule behind it: the stored RebootCommand when there is one, else the default on a
// cabinet with the machine's own store.
std::string chooseRestartCommand(const std::optional<std::string>& stored, bool cabinet, bool machineStore);

// Restarts the PC now (`why` goes to the log). True when the restart is under way. When
// it cannot happen (no command, the command cannot be started or fails) the credits a
// reset stored in ResetCoins are removed: the input server that stored them still runs
// and holds them, and its next start must not add them a second time.
bool restartPc(const char* why);

// Takes a pending restart: clears ShellState 0x2 in one transaction and, when it was
// set, restarts. Of several processes asking (the start-up procedure after the console,
// the input server 10 s after its reset) only the one that cleared the bit restarts, so
// one reset restarts once. True when this call found the restart pending.
bool restartIfPending(const char* why);

}  // namespace krv
