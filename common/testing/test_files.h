// Small file and program helpers that many tests share.
#pragma once

#include <string>
#include <vector>

namespace krv::testkit {

std::string readFile(const std::string& path);               // whole file, bytes as they are
std::vector<std::string> readLines(const std::string& path);  // lines without their newline
void writeFile(const std::string& path, const std::string& bytes);
// Writes `bytes` beside `path` and renames the copy over it, so a reader in another
// thread or process sees the old file or the new one, never half of it. False when the
// file cannot be written.
bool replaceFile(const std::string& path, const std::string& bytes);

// A finished program run: exit status (-1 when a signal ended it) and what it wrote.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `exe` with `args` in `workingDir` (unchanged when empty), `input` on standard
// input, capturing standard output and error through files in `scratchDir`.
ProgramRun runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& scratchDir,
                      const std::string& workingDir = {}, const std::string& input = {});

}  // namespace krv::testkit
