// krvcabinet: the cabinet's start-up procedure (see startup.h). Runs until stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cabinet/startup.h"
#include "common/command_line.h"
#include "common/settings.h"
#include "common/store_access.h"

namespace {

// The handler does nothing but set this flag, as little else is allowed inside a signal handler.
// The procedure polls it through options.stopRequested and does the closing itself.
volatile std::sig_atomic_t gStopRequested = 0;
void onStop(int) { gStopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  krv::cabinet::StartupOptions options;
  CLI::App app{"The cabinet's start-up procedure: runs the operator console and acts on its exit code\n"
               "(0 starts the selection under Software\\Korvane\\Apps, 1 runs the queued RunOnce\n"
               "entries), then runs the console again. Runs until SIGTERM or Ctrl-C.",
               "krvcabinet"};
  app.add_option("--console", options.consoleCommand,
                 "console command line (default: the ConsolePath setting, else opconsole beside this program)")
      ->type_name("COMMAND");
  app.add_option("--runs", options.maxConsoleRuns, "stop after N console runs (default: never)")->type_name("N");
  app.add_option("--retry-delay", options.retryDelayMs, "pause after a failed step (default 1000)")->type_name("MS");
  app.add_option("--boot-id", options.bootIdPath,
                 std::string("file holding the id of the running boot (default ") + krv::cabinet::kBootIdPath + ")")
      ->type_name("FILE");
  bool notAtBoot = false;
  app.add_flag("--not-at-boot", notAtBoot,
               "the machine did not just start (a development cabinet): the first console run is not marked as "
               "the first after a boot");
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;
  if (notAtBoot) options.startsAtBoot = false;
  // Every step reads the store: a user who may not is told why, once, instead of a loop
  // of failed console runs.
  if (std::string problem = krv::storeAccessProblem(krv::settingsPath(), true); !problem.empty()) {
    std::fprintf(stderr, "krvcabinet: %s\n", problem.c_str());
    return 1;
  }
  // SIGTERM (a service stop, kill) or SIGINT (Ctrl-C) closes the running program first,
  // so no game is left running without its procedure and its motion attachment.
  struct sigaction stop = {};
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  options.stopRequested = &gStopRequested;
  krv::cabinet::StartupProcedure(options).run();
  return 0;
}
