/*
 * Splits a stored command line into arguments and rewrites its paths for this machine. The program
 * is mapped first, then replaced by a file of the same name beside the running program if the
 * mapped one is missing under the root.
 */
#include "cabinet/program_command.h"

#include <cctype>
#include <filesystem>

#include "platform/paths.h"
#include "platform/process.h"

namespace krv::cabinet {
namespace fs = std::filesystem;

namespace {

bool isDrivePath(const std::string& word) {
  // The length test comes first, as it guards the indexing. "C:\a" and "C:/a" match; "C:" and
  // "C:a" do not.
  return word.size() >= 3 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':' &&
         (word[2] == '\\' || word[2] == '/');
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// True when `path` lies in `root` or below it (both as written, no links followed).
bool isUnder(const fs::path& path, const fs::path& root) {
  auto r = root.lexically_normal(), p = path.lexically_normal();
  auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  // Whole components are compared, so "/opt/k2" is not under "/opt/k". A root ending in a slash
  // has an empty last component, which may differ.
  return rootEnd == r.end() || (std::next(rootEnd) == r.end() && rootEnd->empty());
}

}  // namespace

std::vector<std::string> programArguments(const std::string& commandLine, const std::string& root) {
  std::vector<std::string> argv = platform::splitCommandLine(commandLine);
  if (argv.empty()) return argv;
  argv[0] = platform::mapPath(argv[0], root);
  if (argv[0].find('/') != std::string::npos && !isFile(argv[0]) && isUnder(argv[0], root)) {
    const std::string folder = platform::programDirectory();
    std::string beside = folder + "/" + fs::path(argv[0]).filename().string();
    if (!folder.empty() && isFile(beside)) argv[0] = beside;
  }
  for (size_t i = 1; i < argv.size(); ++i)
    if (isDrivePath(argv[i])) argv[i] = platform::mapPath(argv[i], root);
  return argv;
}

}  // namespace krv::cabinet
