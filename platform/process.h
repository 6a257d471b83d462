// Starting programs, waiting for them, and asking processes to close or ending them.
// Programs are started directly (no shell), so a command line's words are never
// interpreted beyond the splitting below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.h"

namespace krv::platform {

// Splits a command line into arguments: blanks separate words, double quotes group a
// word that holds blanks (the quotes are removed), backslashes are kept as they are.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name found on PATH) with the given arguments.
  // nullptr with a readable reason in `error` when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, std::string* error,
                                             const std::string& workingDirectory = {});
  virtual ~ChildProcess() = default;  // does not kill the child; reaps it if it has ended
  virtual int pid() const = 0;
  // Exit code once the child has ended (128 + signal number when a signal ended it);
  // nullopt on timeout.
  virtual std::optional<int> wait(uint32_t timeoutMs = kWaitForever) = 0;
};

// Runs a program (no shell; stdin from /dev/null) and collects what it writes on standard
// output, at most `maxOutput` bytes (the rest is read and dropped). Its exit code, or
// nullopt when it could not be started (reason in `error`) or did not end within
// `timeoutMs` (it is then ended).
std::optional<int> runCollectingOutput(const std::vector<std::string>& argv, std::string& output, std::string* error,
                                       uint32_t timeoutMs, size_t maxOutput = 65536);

int currentProcessId();
bool processAlive(int pid);
// The close request to a game: SIGTERM. False when there is no such process.
bool requestClose(int pid);
// Ends a process at once: SIGKILL.
bool terminateProcess(int pid);

// Restarts the PC by running `rebootCommand` (split as above); an empty command only
// logs "reboot requested". Returns false when the command could not be started or
// ended with a nonzero code within 5 s.
bool requestReboot(const std::string& rebootCommand);

// True when the machine was started in a fail-safe mode: the kernel command line
// (read from `cmdlinePath`) holds the word "single", "rescue" or "emergency".
bool failSafeBoot(const std::string& cmdlinePath = "/proc/cmdline");

}  // namespace krv::platform
