// krvcabinet: the cabinet's start-up procedure (see startup.h). Runs until stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cabinet/startup.h"

namespace {

// The handler does nothing but set this flag, as little else is allowed inside a signal handler.
// The procedure polls it through options.stopRequested and does the closing itself.
volatile std::sig_atomic_t gStopRequested = 0;
void onStop(int) { gStopRequested = 1; }

void usage() {
  std::fprintf(stderr,
               "usage: krvcabinet [--console COMMAND] [--runs N] [--retry-delay MS] [--boot-id FILE]\n"
               "                  [--not-at-boot]\n"
               "  --console COMMAND  console command line (default: the ConsolePath setting,\n"
               "                     else opconsole beside this program)\n"
               "  --runs N           stop after N console runs (default: never)\n"
               "  --retry-delay MS   pause after a failed step (default 1000)\n"
               "  --boot-id FILE     file holding the id of the running boot\n"
               "                     (default %s)\n"
               "  --not-at-boot      the machine did not just start (a development cabinet): the\n"
               "                     first console run is not marked as the first after a boot\n",
               krv::cabinet::kBootIdPath);
}

// Accepts a number only if the whole text is used up and it fits 32 bits: "12x", an empty text and
// 4294967296 all fail. On failure out keeps its value, so the option's default survives.
bool parseNumber(const char* text, uint32_t& out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  out = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  krv::cabinet::StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // An option that lacks its value matches no branch and ends in the bad-argument case with exit
    // code 2.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(a, "--console") == 0 && hasValue) {
      options.consoleCommand = argv[++i];
    } else if (std::strcmp(a, "--runs") == 0 && hasValue && parseNumber(argv[i + 1], options.maxConsoleRuns)) {
      // The index moves on only after the number has parsed, so "--runs abc" is reported as a bad
      // "--runs".
      ++i;
    } else if (std::strcmp(a, "--retry-delay") == 0 && hasValue && parseNumber(argv[i + 1], options.retryDelayMs)) {
      ++i;
    } else if (std::strcmp(a, "--boot-id") == 0 && hasValue) {
      options.bootIdPath = argv[++i];
    } else if (std::strcmp(a, "--not-at-boot") == 0) {
      options.startsAtBoot = false;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "krvcabinet: bad argument \"%s\"\n", a);
      usage();
      return 2;
    }
  }
  // SIGTERM (a service stop, kill) or SIGINT (Ctrl-C) closes the running program first,
  // so no game is left running without its procedure and its motion attachment.
  struct sigaction stop = {};
  // The flags stay zero, without SA_RESTART, so a signal can interrupt a blocking system call.
  stop.sa_handler = onStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // Must be set before the options are passed on, because the procedure keeps its own copy.
  options.stopRequested = &gStopRequested;
  krv::cabinet::StartupProcedure(options).run();
  return 0;
}
