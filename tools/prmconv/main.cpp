// prmconv: converts a ".prm" polygon mesh into its ".ncp" collision file.
//   prmconv filename.prm
#include <cstdio>
#include <cstring>

#include "common/command_line.h"

#include "tools/prmconv/convert.h"

namespace {

using krv::prmconv::Outcome;

// What each outcome prints (the argument is the input or output name) and its status.
struct OutcomeMessage {
  Outcome outcome;
  FILE* stream;
  const char* format;
  int status;
};

}  // namespace

int main(int argc, char** argv) {
  const OutcomeMessage kMessages[] = {
      {Outcome::kUsage, stdout, "Usage: prmconv filename.prm\n", 1},
      {Outcome::kCantFind, stdout, "Can't find '%s'\n", 1},
      {Outcome::kCantCreate, stdout, "Can't create '%s'\n", 1},
      {Outcome::kCreated, stdout, "Created: %s\n", 0},
      {Outcome::kBadMesh, stderr, "prmconv: '%s' is not a valid mesh: %s\n", 1},
  };
  auto finish = [&](Outcome outcome, const char* arg, const char* reason) {
    for (const auto& m : kMessages) {
      if (m.outcome != outcome) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
      std::fprintf(m.stream, m.format, arg, reason);
#pragma GCC diagnostic pop
      return m.status;
    }
    return 1;
  };

  // --help, --version and "--" FILE beside the converter's own command line; any other
  // option is refused before anything is read or written (a second file gets the usage).
  const bool filesOnly = argc > 1 && std::strcmp(argv[1], "--") == 0;  // after "--" every argument is a file
  bool help = false, version = false;
  for (int i = 1; i < argc && !filesOnly; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') continue;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      version = true;
    } else {
      std::fprintf(stderr, "prmconv: unknown option '%s' (a file of that name: prmconv -- %s)\n", a, a);
      std::fprintf(stderr, "Usage: prmconv filename.prm\n");
      return krv::kExitUsage;
    }
  }
  if (help) {
    std::printf(
        "Usage: prmconv filename.prm\n"
        "Writes the collision file of a polygon mesh beside it: filename.ncp holds each polygon's\n"
        "plane, one bounding plane per edge and its bounding box.\n"
        "  -h, --help  show this help and exit\n"
        "  --version   show the version and exit\n"
        "Exit status: 0 when the file was written, 1 when not, 2 on wrong usage.\n");
    return 0;
  }
  if (version) {
    std::printf("%s\n", krv::versionText("prmconv").c_str());
    return 0;
  }
  const char* input = argc == 2 ? argv[1] : filesOnly && argc == 3 ? argv[2] : nullptr;
  if (!input) return finish(Outcome::kUsage, "", "");
  krv::prmconv::ConvertResult r = krv::prmconv::convertMeshFile(input);
  for (int polygon : r.degeneratePolygons)
    std::fprintf(stderr,
                 "prmconv: polygon %d is degenerate (coincident or collinear vertices); its undefined planes are "
                 "written as zeros\n",
                 polygon);
  switch (r.outcome) {
    case Outcome::kCantFind:
      return finish(r.outcome, input, "");
    case Outcome::kBadMesh:
      return finish(r.outcome, input, r.reason.c_str());
    default:
      return finish(r.outcome, r.output.c_str(), "");
  }
}
