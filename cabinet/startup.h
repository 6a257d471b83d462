// The cabinet's start-up procedure: runs the operator console again and again and does
// what its exit code asks (start the selection it wrote, or run the queued programs),
// marks the first console run after the PC started, and restarts the PC when a restart
// is pending.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace krv::cabinet {

// Settings the procedure reads and writes (under Software\Korvane unless noted).
inline constexpr const char* kAppsKey = "Software\\Korvane\\Apps";
inline constexpr const char* kRunOnceKey = "Software\\Korvane\\RunOnce";
inline constexpr const char* kLaunchSelection = "Launch";  // the selection front end's record
inline constexpr uint32_t kShellFirstRun = 0x1;             // ShellState: first console run after start
inline constexpr uint32_t kShellRestartPending = 0x2;       // ShellState: a PC restart is pending
// Text setting: the boot whose first console run has been marked. The unit restarts
// the procedure after a crash, and such a start is no first run after the PC started.
inline constexpr const char* kFirstRunBootIdValue = "FirstRunBootId";
inline constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";

// Console exit codes.
inline constexpr int kConsoleStartSelection = 0;
inline constexpr int kConsoleRunQueued = 1;

struct StartupOptions {
  // The console's command line; empty: the ConsolePath setting, else "opconsole" beside
  // this program.
  std::string consoleCommand;
  // Console runs before run() returns; 0 = for ever (a cabinet).
  uint32_t maxConsoleRuns = 0;
  // The procedure starts with the machine, so its first console run is the first after a
  // boot (ShellState 0x1). Off for a development cabinet started on a running PC: its
  // console then opens at once, without the waits that follow a boot.
  bool startsAtBoot = true;
  // Pause before the next console run when the last step failed (a missing or crashing
  // console or game), so a broken installation does not spin.
  uint32_t retryDelayMs = 1000;
  // The kernel's id of the running boot; the first run is marked once per boot id.
  std::string bootIdPath = kBootIdPath;
  // Set (by a signal handler) to stop: the running console, game or queued program is
  // asked to close, the game's motion attachment and process id are cleared, and run()
  // returns. Null: never stopped.
  const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// Tells the operator (the error record, shown by the console's next run) that a game
// could not be started and why; an error already pending is kept.
void reportGameStartFailure(const std::string& game, const std::string& reason);

class StartupProcedure {
 public:
  explicit StartupProcedure(StartupOptions options);

  // Marks the first run, then loops: console, its exit code's action, pending restart.
  void run();

  // The steps, in the order run() takes them.
  // Sets ShellState bit 0x1 unless this boot's first run was marked already (a restart of
  // the procedure); a boot id that cannot be read counts as a new boot.
  void markFirstRun();
  // The console's exit code; nullopt when it could not be started.
  std::optional<int> runConsole();
  // Exit code 0: starts the selection written under Apps, publishes its process id and
  // waits for it. False when nothing could be started (or it failed at once); the error
  // record then tells the operator, so the console opens on it instead of the cabinet
  // cycling through a console without a window and a game that does not start.
  bool startSelection();
  // Exit code 1: runs every queued command line in order, each removed before it runs
  // (an entry whose removal fails stays queued and is not run).
  void runQueuedPrograms();
  // While a restart is pending: clears the bit and requests the reboot.
  void restartIfPending();

 private:
  // Starts one command line (program path mapped to this machine) and waits for it.
  // With a pid value name, publishes the process id under Apps while it runs.
  // `whileRunning` is called about every 100 ms while it runs.
  std::optional<int> runCommand(const std::string& label, const std::string& commandLine,
                                const char* pidValueName = nullptr, const std::string& workingDirectory = {},
                                const std::function<void()>& whileRunning = {});
  bool reportSelectionFailure(const std::string& selection, const std::string& reason);
  std::string consoleCommand() const;
  bool stopping() const { return options_.stopRequested && *options_.stopRequested; }
  std::string root() const;

  StartupOptions options_;
};

}  // namespace krv::cabinet
