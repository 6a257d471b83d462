// Stand-in for the console, games, queued programs and the reboot command in the
// start-up procedure's tests. Appends one line to LOG describing what it saw:
//   NAME pid=P ProcessId=X LaunchProcessId=Y ShellState=S RunOnce=a,b cwd=DIR args=A|B
// Options: --exit N (exit code), --codes FILE (exit code = line k of FILE on the k-th run
// of NAME), --clear-first-run (clears ShellState bit 0x1 as the console does).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/settings.h"

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string logPath = argv[1], name = argv[2];
  int code = 0;
  std::string codesFile;
  bool clearFirstRun = false;
  std::string args;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      code = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--codes") == 0 && i + 1 < argc) {
      codesFile = argv[++i];
    } else if (std::strcmp(argv[i], "--clear-first-run") == 0) {
      clearFirstRun = true;
    } else {
      args += (args.empty() ? "" : "|") + std::string(argv[i]);
    }
  }
  if (!codesFile.empty()) {
    size_t runs = 0;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);)
      if (line.rfind(name + " ", 0) == 0) ++runs;
    std::vector<int> codes;
    std::ifstream in(codesFile);
    for (std::string line; std::getline(in, line);) codes.push_back(std::atoi(line.c_str()));
    code = runs < codes.size() ? codes[runs] : 1;  // past the list: nothing to start
  }
  // The procedure publishes a started program's number just after starting it; a game
  // that looks at once can be ahead of it, so it waits (boundedly) to be published.
  if (name == "game") {
    const uint32_t self = uint32_t(getpid());
    for (int i = 0; i < 5000; ++i) {
      if (krv::readDword("Software\\Korvane\\Apps", "ProcessId", 0) == self ||
          krv::readDword("Software\\Korvane\\Apps", "LaunchProcessId", 0) == self)
        break;
      usleep(1000);
    }
  }
  const uint32_t shellState = krv::readDword(krv::kRootKey, "ShellState", 0);
  std::vector<krv::SettingValue> queued;
  krv::enumValues("Software\\Korvane\\RunOnce", queued);
  std::string runOnce;
  for (auto& v : queued) runOnce += (runOnce.empty() ? "" : ",") + v.name;
  {
    std::ofstream log(logPath, std::ios::app);
    log << name << " pid=" << getpid()
        << " ProcessId=" << krv::readDword("Software\\Korvane\\Apps", "ProcessId", 0)
        << " LaunchProcessId=" << krv::readDword("Software\\Korvane\\Apps", "LaunchProcessId", 0)
        << " ShellState=" << shellState << " RunOnce=" << runOnce
        << " cwd=" << std::filesystem::current_path().string() << " args=" << args << "\n";
  }
  if (clearFirstRun) krv::writeDword(krv::kRootKey, "ShellState", shellState & ~1u);
  return code;
}
