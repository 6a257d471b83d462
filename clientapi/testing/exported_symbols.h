// The names a shared library exports, as the dynamic linker sees them: its defined
// dynamic symbols, read with nm.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_files.h"

namespace krv::clientapi::testing {

// Sorted names of the defined global dynamic symbols; empty when nm cannot be run.
// nm: the build's nm (CMAKE_NM).
inline std::vector<std::string> exportedSymbols(const std::string& nm, const std::string& library,
                                                const std::string& scratchDir) {
  testkit::ProgramRun run = testkit::runProgram(nm, {"-D", "--defined-only", "--extern-only", library}, scratchDir);
  std::vector<std::string> names;
  if (run.status != 0) return names;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace krv::clientapi::testing
