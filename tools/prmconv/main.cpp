// prmconv: converts a ".prm" polygon mesh into its ".ncp" collision file.
//   prmconv filename.prm
#include <cstdio>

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
    // Looks the outcome up by value, so the order of the table rows does not matter.
    for (const auto& m : kMessages) {
      if (m.outcome != outcome) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
      // Both arguments are passed whatever the format uses, since C ignores surplus ones. A new
      // format must take the name first and the reason second, both as strings.
      std::fprintf(m.stream, m.format, arg, reason);
#pragma GCC diagnostic pop
      return m.status;
    }
    // Reached only for an outcome without a table row; it counts as failure and prints nothing.
    return 1;
  };

  // argc includes the program name, so 2 means exactly one argument.
  if (argc != 2) return finish(Outcome::kUsage, "", "");
  const char* input = argv[1];
  krv::prmconv::ConvertResult r = krv::prmconv::convertMeshFile(input);
  // These warnings also appear when encoding found such polygons but the output could then not be
  // written.
  for (int polygon : r.degeneratePolygons)
    std::fprintf(stderr,
                 "prmconv: polygon %d is degenerate (coincident or collinear vertices); its undefined planes are "
                 "written as zeros\n",
                 polygon);
  // Input problems name the input file; kCantCreate and kCreated fall to the default and name the
  // output.
  switch (r.outcome) {
    case Outcome::kCantFind:
      return finish(r.outcome, input, "");
    case Outcome::kBadMesh:
      return finish(r.outcome, input, r.reason.c_str());
    default:
      return finish(r.outcome, r.output.c_str(), "");
  }
}
