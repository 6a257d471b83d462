#include "cabinet/startup.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cabinet/motion_attachment.h"
#include "cabinet/profile.h"
#include "cabinet/program_command.h"
#include "common/error_record.h"
#include "common/install_root.h"
#include "common/restart.h"
#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::cabinet {
namespace fs = std::filesystem;

namespace {

// How often a wait for a program looks for a stop request, and how long a program may
// take to close when asked.
constexpr uint32_t kStopPollMs = 100;
constexpr uint32_t kCloseGraceMs = 5000;
// A game ending with a failure code sooner than this after its start did not start.
constexpr uint32_t kQuickEndMs = 3000;
// The exit code of a program ended by SIGKILL.
constexpr int kKilledExitCode = 128 + SIGKILL;

void log(const std::string& text) { platform::debugOut("krvcabinet: %s", text.c_str()); }

bool isFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The boot id as the kernel gives it (one line), or "" when it cannot be read.
std::string readBootId(const std::string& path) {
  std::ifstream in(path);
  std::string id;
  std::getline(in, id);
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id;
}

// Writes and makes durable, so a reboot or power loss right after keeps the change.
void writeDurable(const char* key, const char* name, uint32_t value) {
  writeDword(key, name, value);
  flushSettings();
}

}  // namespace

StartupProcedure::StartupProcedure(StartupOptions options) : options_(std::move(options)) {}

std::string StartupProcedure::root() const { return installRoot(); }

std::string StartupProcedure::consoleCommand() const {
  if (!options_.consoleCommand.empty()) return options_.consoleCommand;
  std::string stored = readText(kRootKey, "ConsolePath", "");
  if (!stored.empty()) return stored;
  const std::string folder = platform::programDirectory();
  return folder.empty() ? std::string("opconsole") : "\"" + folder + "/opconsole\"";
}

void StartupProcedure::run() {
  noticeMissingProfile();
  if (options_.startsAtBoot) markFirstRun();
  for (uint32_t runs = 0; options_.maxConsoleRuns == 0 || runs < options_.maxConsoleRuns; ++runs) {
    if (stopping()) break;
    bool failed = false;
    std::optional<int> code = runConsole();
    if (!code) {
      failed = true;
    } else if (*code == kConsoleStartSelection) {
      failed = !startSelection();
    } else if (*code == kConsoleRunQueued) {
      runQueuedPrograms();
    } else {
      log("the console ended with code " + std::to_string(*code) + "; starting it again");
      failed = true;
    }
    if (stopping()) break;
    restartIfPending();
    for (uint32_t waited = 0; failed && waited < options_.retryDelayMs && !stopping(); waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(50, options_.retryDelayMs - waited)));
  }
  if (stopping()) log("stopped");
}

void StartupProcedure::markFirstRun() {
  const std::string boot = readBootId(options_.bootIdPath);
  if (!boot.empty() && readText(kRootKey, kFirstRunBootIdValue, "") == boot) {
    log("started again in the same boot; the console's first run is not marked again");
    return;
  }
  if (boot.empty()) log("cannot read the boot id from " + options_.bootIdPath + "; marking the first run");
  // The bit before the boot id: a start killed between the two marks it once more,
  // never not at all.
  writeDword(kRootKey, "ShellState", readDword(kRootKey, "ShellState", 0) | kShellFirstRun);
  if (!boot.empty()) writeText(kRootKey, kFirstRunBootIdValue, boot);
  flushSettings();
}

std::optional<int> StartupProcedure::runConsole() { return runCommand("console", consoleCommand()); }

bool StartupProcedure::startSelection() {
  const std::string selection = readText(kAppsKey, nullptr, "");
  if (selection.empty()) {
    log("no selection written; nothing to start");
    return reportSelectionFailure(selection, "no game is selected");
  }
  // The selection names one subkey of Apps, never a path further down the tree.
  if (selection.find('\\') != std::string::npos) {
    log("selection \"" + selection + "\" is not a game key; nothing started");
    return reportSelectionFailure(selection, "it is not a game's name");
  }
  const std::string key = std::string(kAppsKey) + "\\" + selection;
  std::string command = readText(key.c_str(), "launchGame", "");
  if (command.empty()) command = readText(key.c_str(), "cmdline", "");
  if (command.empty()) {
    log("selection \"" + selection + "\" has no launchGame or cmdline; nothing started");
    return reportSelectionFailure(selection, "its record names no program");
  }
  const char* pidName = selection == kLaunchSelection ? "LaunchProcessId" : "ProcessId";
  // Games run in their install folder (the record's path), else in their program's folder.
  std::string folder = readText(key.c_str(), "path", "");
  if (!folder.empty()) folder = platform::mapPath(folder, root());
  // Detached when the game has ended. The selection front end attaches it itself, with
  // the key of the game the player chose.
  std::optional<GameMotionAttachment> motion;
  if (selection != kLaunchSelection) motion.emplace(selection);
  const auto started = std::chrono::steady_clock::now();
  auto code = runCommand(selection, command, pidName, isFolder(folder) ? folder : std::string(), [&motion] {
    if (motion) motion->follow();
  });
  if (!code) return reportSelectionFailure(selection, "its program cannot be started");
  if (*code != 0) log(selection + ": ended with code " + std::to_string(*code));
  // A game that fails at once, while nobody asked it to end (the console's TEST request,
  // a reset), did not start: the operator is told, or the cabinet would only cycle. A
  // game killed outright did not fail by itself: no program can cause its own SIGKILL,
  // it comes from outside (an operator, the out-of-memory killer), whenever it comes.
  const bool quick = std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kQuickEndMs);
  const bool askedToEnd = (readDword(kRootKey, "RunOpCons", 0) & 0x1) != 0 ||
                          (readDword(kRootKey, "ShellState", 0) & kShellRestartPending) != 0 || stopping();
  const bool killed = *code == kKilledExitCode;
  if (*code != 0 && quick && !askedToEnd && !killed)
    return reportSelectionFailure(selection, "it ended at once (code " + std::to_string(*code) + ")");
  return true;
}

void reportGameStartFailure(const std::string& game, const std::string& reason) {
  // The console opens on it at its next run. A pending error stays (the first problem
  // found is the one shown); a notice gives way, an error matters more.
  if (!(getError(nullptr) & kErrorFlagError)) {
    const std::string message = "Game start failure.\n\n" +
                                (game.empty() ? std::string("The game") : "\"" + game + "\"") +
                                " could not be started:\n" + reason + ".\n\nPlease check the game's installation.\n";
    setError(kErrorFlagError, message.c_str());
    flushSettings();
  }
}

bool StartupProcedure::reportSelectionFailure(const std::string& selection, const std::string& reason) {
  reportGameStartFailure(selection, reason);
  return false;
}

void StartupProcedure::runQueuedPrograms() {
  std::vector<SettingValue> queued;
  enumValues(kRunOnceKey, queued);
  for (const SettingValue& entry : queued) {
    if (stopping()) return;
    if (entry.type != kSettingText) {
      log("RunOnce value \"" + entry.name + "\" is not a command line; left alone");
      continue;
    }
    // An entry removed by an earlier program of this pass is not run.
    SettingValue current;
    if (readSettingValue(kRunOnceKey, entry.name.c_str(), current) != kSettingsOk) continue;
    // Removed before it runs, so a program that restarts the PC is not run again. An
    // entry whose removal did not commit stays queued for the next pass; once the
    // removal is committed the entry runs, whatever the flush says.
    if (deleteSetting(kRunOnceKey, entry.name.c_str()) != kSettingsOk) {
      log("cannot remove RunOnce entry \"" + entry.name + "\"; left queued, not run");
      continue;
    }
    if (flushSettings() != kSettingsOk)
      log("RunOnce entry \"" + entry.name + "\" removed, but not yet safe from a power loss; running it");
    auto code = runCommand(entry.name, current.text);
    if (code && *code != 0) log(entry.name + ": ended with code " + std::to_string(*code));
  }
}

void StartupProcedure::restartIfPending() {
  // The bit is cleared before the reboot: after the restart it must not ask for another.
  krv::restartIfPending("a restart is pending");
}

std::optional<int> StartupProcedure::runCommand(const std::string& label, const std::string& commandLine,
                                                const char* pidValueName, const std::string& workingDirectory,
                                                const std::function<void()>& whileRunning) {
  std::vector<std::string> argv = programArguments(commandLine, root());
  if (argv.empty()) {
    log(label + ": empty command line");
    return std::nullopt;
  }

  std::string folder = workingDirectory;
  if (folder.empty() && pidValueName) {
    std::string own = fs::path(argv[0]).parent_path().string();
    if (isFolder(own)) folder = own;
  }

  std::string error;
  auto child = platform::ChildProcess::start(argv, &error, folder);
  if (!child) {
    log(label + ": " + error);
    return std::nullopt;
  }
  if (pidValueName) writeDurable(kAppsKey, pidValueName, uint32_t(child->pid()));
  log(label + ": started \"" + argv[0] + "\" (process " + std::to_string(child->pid()) + ")");
  std::optional<int> code;
  while (!(code = child->wait(kStopPollMs)) && !stopping()) {
    if (whileRunning) whileRunning();
  }
  if (!code) {
    // Stopped: the program is asked to close, and ended when it does not.
    log(label + ": stopping, asking it to close");
    platform::requestClose(child->pid());
    code = child->wait(kCloseGraceMs);
    if (!code) {
      log(label + ": did not close; ended");
      platform::terminateProcess(child->pid());
      code = child->wait(platform::kWaitForever);
    }
  }
  // The number could name an unrelated process later: the game is gone.
  if (pidValueName) writeDurable(kAppsKey, pidValueName, 0);
  if (!code) log(label + ": lost track of the program");
  return code;
}

}  // namespace krv::cabinet
