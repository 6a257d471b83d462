// krvreg: reads, changes, exports and imports the cabinet's settings store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/settings_names.h"
#include "platform/debug_out.h"
#include "tools/krvreg/reg_text.h"
#include "tools/krvreg/store_text.h"

namespace {

using namespace krv;
using namespace krv::krvreg;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "Usage: krvreg [--settings FILE] COMMAND [ARGUMENTS]";

constexpr const char* kHelp =
    "Reads and changes the cabinet's settings store.\n"
    "\n"
    "Commands:\n"
    "  query KEY [NAME]             list a key's values and subkeys, or print one value\n"
    "  add KEY NAME --dword NUMBER  set a DWORD value (decimal, 0x hex, or negative)\n"
    "  add KEY NAME --text TEXT     set a text value (at most 511 bytes)\n"
    "  delete KEY NAME              delete one value\n"
    "  delete KEY --key             delete the key with all its subkeys\n"
    "  export [KEY] [-o FILE]       write KEY with its subkeys (default: the whole store)\n"
    "                               as a registry export file to FILE (default: standard output)\n"
    "  import FILE                  apply a registry export file ('-': standard input);\n"
    "                               a file with any error changes nothing\n"
    "\n"
    "KEY is a backslash path such as 'Software\\Korvane\\Apps', optionally starting with\n"
    "HKEY_LOCAL_MACHINE\\ or HKLM\\. NAME '@' is the key's unnamed value. A value keeps\n"
    "its type: delete it first to store the other type.\n"
    "\n"
    "Options:\n"
    "  --settings FILE  settings database (default: $KRV_SETTINGS, else\n"
    "                   /var/lib/korvane/settings.db)\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.\n";

// One-line message on standard error.
// The store's own log lines; a command's failure says what matters of them.
platform::DebugCapture* gStoreLog = nullptr;

int fail(int status, const std::string& message) {
  std::string detail;
  if (gStoreLog && message.find("(error " + std::to_string(kSettingsStoreFailure) + ")") != std::string::npos) {
    auto lines = gStoreLog->lines();
    if (!lines.empty()) detail = ": " + lines.back().substr(lines.back().rfind("settings: ", 0) == 0 ? 10 : 0);
  }
  std::fprintf(stderr, "krvreg: %s%s\n", message.c_str(), detail.c_str());
  return status;
}

int usage(const std::string& message) {
  return fail(kExitUsage, message + " (try 'krvreg --help')");
}

std::string storeError(int rc) { return storeErrorText(rc); }

bool keyArgument(const std::string& arg, std::string* key, std::string* error) {
  return stripHive(arg, key, error);
}

// "@" and "" address the unnamed value.
std::string valueName(const std::string& arg) { return arg == "@" ? std::string() : arg; }

std::string shownName(const std::string& name) { return name.empty() ? "@" : "'" + name + "'"; }

bool readAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes the file whole or not at all (a temporary file renamed into place).
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = writeAll(fd, text);
  int savedErrno = errno;
  if (close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write '" + path + "': " + std::strerror(savedErrno);
  }
  return ok;
}

int cmdQuery(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return usage("query needs KEY and optionally NAME");
  std::string key, error;
  if (!keyArgument(args[0], &key, &error)) return fail(kExitFailure, error);
  std::string stored;
  int rc = storedKeyPath(key, &stored);
  if (rc == kSettingsNotFound) return fail(kExitFailure, "key '" + args[0] + "' not found");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  if (args.size() == 2) {
    std::string name = valueName(args[1]);
    SettingValue v;
    rc = readSettingValue(stored.c_str(), name.c_str(), v);
    if (rc == kSettingsNotFound) return fail(kExitFailure, "value " + shownName(name) + " not found in '" + args[0] + "'");
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
    if (v.type == kSettingDword)
      std::printf("%u\n", v.dword);
    else
      std::printf("%s\n", v.text.c_str());
    return kExitOk;
  }
  std::vector<SettingValue> values;
  std::vector<std::string> subkeys;
  if ((rc = enumValues(stored.c_str(), values)) != kSettingsOk || (rc = enumSubkeys(stored.c_str(), subkeys)) != kSettingsOk)
    return fail(kExitFailure, storeError(rc));
  std::string out = std::string(kHivePrefix) + (stored.empty() ? "" : "\\" + stored) + "\n";
  for (const auto& v : values) {
    std::string line;
    if (!regValueLine(v, &line)) line = "\"" + printableName(v.name) + "\" (its name holds a control character)";
    out += "    " + line + "\n";
  }
  for (const auto& s : subkeys) out += "    " + s + "\\\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

// Parses a DWORD argument: decimal, 0x hex, or a negative 32-bit number.
bool parseNumber(const std::string& s, uint32_t* value) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  if (s[0] == '-') {
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < INT32_MIN) return false;
    *value = uint32_t(int32_t(v));
    return true;
  }
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

int cmdAdd(const std::vector<std::string>& args) {
  if (args.size() != 4 || (args[2] != "--dword" && args[2] != "--text"))
    return usage("add needs KEY NAME --dword NUMBER or KEY NAME --text TEXT");
  std::string key, error;
  if (!keyArgument(args[0], &key, &error)) return fail(kExitFailure, error);
  SettingsChange change;
  change.kind = SettingsChange::Kind::kSetValue;
  change.key = key;
  change.value.name = valueName(args[1]);
  // Names the store would refuse, said in the tool's words.
  for (const std::string& problem : {keyPathProblem(key), valueNameProblem(change.value.name)})
    if (!problem.empty()) return fail(kExitFailure, problem);
  if (args[2] == "--dword") {
    change.value.type = kSettingDword;
    if (!parseNumber(args[3], &change.value.dword))
      return fail(kExitUsage, "'" + args[3] + "' is not a 32-bit number");
  } else {
    change.value.type = kSettingText;
    change.value.text = args[3];
    if (change.value.text.size() > kSettingTextMax)
      return fail(kExitFailure, "text of " + std::to_string(args[3].size()) + " bytes; the store holds at most " +
                                    std::to_string(kSettingTextMax));
  }
  int rc = applySettingsChanges({change}, nullptr);
  if (rc == kSettingsInvalidData)
    return fail(kExitFailure, "value " + shownName(change.value.name) + " of '" + args[0] + "' is stored as " +
                                  (change.value.type == kSettingDword ? "text" : "a DWORD") +
                                  " and keeps its type; delete it first");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  return kExitOk;
}

int cmdDelete(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("delete needs KEY NAME or KEY --key");
  std::string key, error;
  if (!keyArgument(args[0], &key, &error)) return fail(kExitFailure, error);
  if (args[1] == "--key") {
    if (key.find_first_not_of('\\') == std::string::npos) return fail(kExitFailure, "refusing to delete the whole settings store");
    int rc = deleteSettingsTree(key.c_str());
    if (rc == kSettingsNotFound) return fail(kExitFailure, "key '" + args[0] + "' not found");
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
    return kExitOk;
  }
  std::string name = valueName(args[1]);
  int rc = readSetting(key.c_str(), name.c_str(), nullptr, nullptr);
  if (rc == kSettingsNotFound) return fail(kExitFailure, "value " + shownName(name) + " not found in '" + args[0] + "'");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  rc = deleteSetting(key.c_str(), name.c_str());
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  return kExitOk;
}

int cmdExport(const std::vector<std::string>& args) {
  std::string keyArg, output;
  bool haveKey = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) return usage("-o needs a FILE");
      output = args[++i];
    } else if (!haveKey) {
      keyArg = args[i];
      haveKey = true;
    } else {
      return usage("export takes one KEY");
    }
  }
  std::string key, error, text;
  if (!keyArgument(keyArg, &key, &error)) return fail(kExitFailure, error);
  std::vector<std::string> skipped;
  int rc = exportSettings(key, &text, &skipped, &error);
  if (rc != kSettingsOk) return fail(kExitFailure, error);
  if (output.empty() || output == "-") {
    if (!writeAll(1, text)) return fail(kExitFailure, std::string("cannot write standard output: ") + std::strerror(errno));
  } else if (!writeFileAtomically(output, text, &error)) {
    return fail(kExitFailure, error);
  }
  // Everything else is written; what could not be is named, and the status says so.
  for (const auto& what : skipped) fail(kExitFailure, "skipped " + what);
  return skipped.empty() ? kExitOk : kExitFailure;
}

int cmdImport(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("import needs one FILE");
  const std::string& file = args[0];
  std::string bytes;
  if (file == "-") {
    if (!readAll(0, bytes)) return fail(kExitFailure, std::string("cannot read standard input: ") + std::strerror(errno));
  } else {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(kExitFailure, "cannot open '" + file + "': " + std::strerror(errno));
    bool ok = readAll(fd, bytes);
    int savedErrno = errno;
    close(fd);
    if (!ok) return fail(kExitFailure, "cannot read '" + file + "': " + std::strerror(savedErrno));
  }
  RegParseResult parsed = parseRegFile(bytes);
  if (!parsed.ok)
    return fail(kExitFailure, file + ": " + (parsed.errorLine ? "line " + std::to_string(parsed.errorLine) + ": " : "") +
                                  parsed.error + "; nothing was changed");
  std::string error;
  if (importSettings(parsed, &error) != kSettingsOk) return fail(kExitFailure, file + ": " + error);
  return kExitOk;
}

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"query", cmdQuery}, {"add", cmdAdd}, {"delete", cmdDelete}, {"export", cmdExport}, {"import", cmdImport},
};

}  // namespace

int main(int argc, char** argv) {
  platform::DebugCapture storeLog;
  gStoreLog = &storeLog;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
    if (args[i] == "-h" || args[i] == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      return kExitOk;
    }
    if (args[i] == "--settings") {
      if (i + 1 >= args.size()) return usage("--settings needs a FILE");
      setenv("KRV_SETTINGS", args[i + 1].c_str(), 1);
      i += 2;
      continue;
    }
    if (args[i].rfind("--settings=", 0) == 0) {
      setenv("KRV_SETTINGS", args[i].c_str() + 11, 1);
      ++i;
      continue;
    }
    return usage("unknown option '" + args[i] + "'");
  }
  if (i >= args.size()) return usage("missing COMMAND");
  std::string name = args[i];
  std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
  for (const auto& a : rest) {
    if (a == "-h" || a == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      return kExitOk;
    }
  }
  // Looking must not create a store where there is none.
  if ((name == "query" || name == "export") && !std::filesystem::exists(krv::settingsPath())) {
    return fail(kExitFailure, "no settings store at " + krv::settingsPath());
  }
  if (name == "query" || name == "export") {
    int rc = readSetting(nullptr, nullptr, nullptr, nullptr);  // the store's top: is this a store at all?
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  }
  for (const auto& c : kCommands)
    if (name == c.name) return c.run(rest);
  return usage("unknown command '" + name + "'");
}
