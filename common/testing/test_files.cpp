/*
 * Reads and writes whole files, and builds on that to run a program with its standard streams
 * redirected to files. Input is written before the fork and output read after the child has ended,
 * so neither side can block on a full pipe. Runs sharing a scratch folder overwrite each other's
 * files, so they must not overlap.
 */
#include "common/testing/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace krv::testkit {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool replaceFile(const std::string& path, const std::string& bytes) {
  // Beside the target, so both are on one file system, as rename needs.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << bytes;
    // Closing flushes the buffer, so a late write error shows before the old file is replaced.
    out.close();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

ProgramRun runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& scratchDir,
                      const std::string& workingDir, const std::string& input) {
  std::string inPath = scratchDir + "/stdin.txt", outPath = scratchDir + "/stdout.txt",
              errPath = scratchDir + "/stderr.txt";
  writeFile(inPath, input);
  pid_t pid = fork();
  if (pid == 0) {
    if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(127);
    int i = open(inPath.c_str(), O_RDONLY);
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent; 127 reports a
    // failed chdir or exec.
    _exit(127);
  }
  ProgramRun r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

}  // namespace krv::testkit
