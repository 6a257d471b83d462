/*
 * Splits the chosen entry's command into arguments, starts them as a child process and blocks
 * until that process has ended. Failures before the start record an error and return nullopt with
 * ProcessId untouched. After a start, the id is published first and cleared last, and the motion
 * attachment lives entirely between those two writes.
 */
#include "cabinet/frontend/game_run.h"

#include <filesystem>

#include "cabinet/motion_attachment.h"
#include "cabinet/program_command.h"
#include "cabinet/startup.h"
#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/process.h"

namespace krv::frontend {
namespace fs = std::filesystem;

namespace {

// Bounds how late a stop request is noticed, and also paces the follow() calls.
constexpr uint32_t kStopPollMs = 100;
constexpr uint32_t kCloseGraceMs = 5000;

void publishProcessId(uint32_t pid) {
  writeDword(cabinet::kAppsKey, "ProcessId", pid);
  flushSettings();
}

}  // namespace

std::optional<int> runGame(const selectionEntry& game, const std::string& root,
                           const volatile std::sig_atomic_t* stop) {
  const std::vector<std::string> argv = cabinet::programArguments(game.command, root);
  if (argv.empty()) {
    platform::debugOut("krvselect: \"%s\": empty command line", game.key.c_str());
    cabinet::reportGameStartFailure(game.key, "its record names no program");
    return std::nullopt;
  }
  // Games run in their install folder, else in their program's folder.
  std::string folder = game.folder;
  if (folder.empty()) {
    // With the error_code overload a failed lookup does not throw; a bare program name has no
    // parent path and leaves folder empty.
    std::error_code ec;
    std::string own = fs::path(argv[0]).parent_path().string();
    if (!own.empty() && fs::is_directory(own, ec)) folder = own;
  }
  std::string error;
  auto child = platform::ChildProcess::start(argv, &error, folder);
  if (!child) {
    platform::debugOut("krvselect: \"%s\": %s", game.key.c_str(), error.c_str());
    cabinet::reportGameStartFailure(game.key, "its program cannot be started");
    return std::nullopt;
  }
  publishProcessId(uint32_t(child->pid()));
  platform::debugOut("krvselect: started \"%s\" for \"%s\" (process %d)", argv[0].c_str(), game.key.c_str(),
                     child->pid());
  std::optional<int> code;
  {
    cabinet::GameMotionAttachment motion(game.key);  // detached when the game has ended
    // A motion server started again meanwhile is attached again (follow()).
    while (!(code = child->wait(kStopPollMs)) && !(stop && *stop)) motion.follow();
    // Still empty only when the stop flag ended the loop; a game that exited by itself skips the
    // close sequence.
    if (!code) {
      platform::debugOut("krvselect: stopping, asking \"%s\" to close", game.key.c_str());
      platform::requestClose(child->pid());
      code = child->wait(kCloseGraceMs);
      if (!code) {
        platform::terminateProcess(child->pid());
        // Waits without limit, so ProcessId is not cleared before the terminated process has been
        // waited for.
        code = child->wait(platform::kWaitForever);
      }
    }
  }
  // The number could name an unrelated process later: the game is gone.
  publishProcessId(0);
  return code;
}

}  // namespace krv::frontend
