// krvreg: reads, changes, exports and imports the cabinet's settings store.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/command_line.h"
#include "common/settings.h"
#include "common/settings_names.h"
#include "common/store_access.h"
#include "input/input_interface.h"
#include "platform/debug_out.h"
#include "platform/process.h"
#include "tools/krvreg/reg_text.h"
#include "tools/krvreg/store_text.h"

namespace {

using namespace krv;
using namespace krv::krvreg;

// Scripts rely on these three values, and the last line of kHelp promises them.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "Usage: krvreg [--settings FILE] COMMAND [ARGUMENTS]";

// Printed instead of the help CLI11 would generate, so a command or option changed in Parser must
// be changed here by hand as well.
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
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.\n";

// One-line message on standard error.
// The store's own log lines; a command's failure says what matters of them.
platform::DebugCapture* gStoreLog = nullptr;

// Returns the status it is given, so a command can report and leave in one statement.
int fail(int status, const std::string& message) {
  std::string detail;
  // Only a general store failure, recognised by its error number in the message, gets the store's
  // last log line added. Other messages already say what is wrong.
  if (gStoreLog && message.find("(error " + std::to_string(kSettingsStoreFailure) + ")") != std::string::npos) {
    auto lines = gStoreLog->lines();
    // The log's own prefix "settings: " is ten characters long and is cut off, so "settings: disk
    // full" adds ": disk full".
    if (!lines.empty()) detail = ": " + lines.back().substr(lines.back().rfind("settings: ", 0) == 0 ? 10 : 0);
  }
  std::fprintf(stderr, "krvreg: %s%s\n", message.c_str(), detail.c_str());
  return status;
}

// For a command line that cannot be carried out as written. It ends with status 2, so a caller can
// tell it from a command that failed.
int usage(const std::string& message) {
  return fail(kExitUsage, message + " (try 'krvreg --help')");
}

std::string storeError(int rc) { return storeErrorText(rc); }

bool keyArgument(const std::string& arg, std::string* key, std::string* error) {
  return stripHive(arg, key, error);
}

// "@" and "" address the unnamed value.
std::string valueName(const std::string& arg) { return arg == "@" ? std::string() : arg; }

// The unnamed value appears as a bare @, the way it is typed, while a named one stands in quotes.
std::string shownName(const std::string& name) { return name.empty() ? "@" : "'" + name + "'"; }

// Appends until the end of the input, so it works for pipes as well as files. On false, errno
// still holds the reason and out may hold the part read so far.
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

// One write may take only part of the text, to a pipe for instance, so the loop goes on from what
// was accepted. On an error errno is left for the caller's message.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failed, or the loop might never end.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes the file whole or not at all (a temporary file renamed into place).
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  // The temporary file lies in the target's own directory, because rename replaces a file in one
  // step only within one file system.
  std::string temp = path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's in place, so temp names the real file from here
  // on.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process, which has a single thread here.
  mode_t mask = umask(0);
  umask(mask);
  // mkstemp makes the file private to its owner. This gives it the mode an ordinary new file would
  // have: with a mask of 022, 0666 becomes 0644.
  fchmod(fd, 0666 & ~mask);
  bool ok = writeAll(fd, text);
  // The calls that follow may overwrite errno, and the message must give the first cause.
  int savedErrno = errno;
  // Some file systems report a failed write only at close, so its result counts too. It does not
  // replace the error of an earlier failed write.
  if (close(fd) != 0 && ok) ok = false, savedErrno = errno;
  // Reached with every byte written and the file closed. Until this succeeds, a file already at
  // the path keeps its old content.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write '" + path + "': " + std::strerror(savedErrno);
  }
  return ok;
}

// What the command line says; which fields matter depends on the command.
struct Arguments {
  // Empty means not given; main then leaves KRV_SETTINGS as it is.
  std::string settings;   // --settings FILE
  std::string key;        // KEY of query, add, delete, export
  std::string name;       // NAME of query, add, delete
  // A flag of its own, because an empty NAME is a valid argument: it addresses the unnamed value.
  bool haveName = false;
  std::string dword, text;  // add --dword NUMBER | --text TEXT
  // Kept apart from the texts for the same reason: --text with an empty string stores an empty
  // text.
  bool haveDword = false, haveText = false;
  bool deleteKey = false;  // delete KEY --key
  // Empty or "-" means standard output.
  std::string output;      // export -o FILE
  std::string file;        // import FILE
};

// Whether `key` is the key `inner` or one of its parents (names compare without case).
bool holdsKey(const std::string& key, const std::string& inner) {
  // A longer key cannot be a parent, and testing the length first keeps the index below within
  // inner.
  if (key.size() > inner.size() || strncasecmp(key.c_str(), inner.c_str(), key.size()) != 0) return false;
  // A parent must end where a path part ends: "Software\Korv" begins "Software\Korvane" but does
  // not hold it, because an "a" follows and not a backslash.
  return key.size() == inner.size() || inner[key.size()] == '\\';
}

// A coin or price setting changed beside the console does not reach a running input
// server until it reads its settings again: the operator is told, with what to do.
void noteRunningInputServer(const std::vector<SettingsChange>& changes) {
  std::string names;
  // The settings are the outer loop, so each name is listed once and in a fixed order, however
  // many changes touch it.
  for (const char* name : input::kCoinSettings) {
    for (const SettingsChange& c : changes) {
      // A change to a value counts when it names this setting directly under the root key. A
      // deleted key counts when it is the root key or a parent of it, since the setting goes with
      // it.
      const bool value = c.kind == SettingsChange::Kind::kSetValue || c.kind == SettingsChange::Kind::kDeleteValue;
      const bool hit = value ? strcasecmp(c.key.c_str(), kRootKey) == 0 && strcasecmp(c.value.name.c_str(), name) == 0
                             : c.kind == SettingsChange::Kind::kDeleteKey && holdsKey(c.key, kRootKey);
      if (hit) {
        names += (names.empty() ? "" : ", ") + std::string(name);
        break;
      }
    }
  }
  // Changes that leave the coin settings alone pass without a word.
  if (names.empty()) return;
  const int pid = int(readDword(kRootKey, "InputProcID", 0));
  // The stored process number can outlive its server, so the note is given only when a process
  // with that number exists.
  if (pid <= 0 || !platform::processAlive(pid)) return;
  std::fprintf(stderr,
               "krvreg: the input server KrvInput (process %d) is running and keeps its %s until it reads them again\n"
               "krvreg: (prices when a game starts, the others when the operator console closes); to apply the change\n"
               "krvreg: now, restart the servers: KrvKill\n",
               pid, names.c_str());
}

int cmdQuery(const Arguments& a) {
  std::string key, error;
  if (!keyArgument(a.key, &key, &error)) return fail(kExitFailure, error);
  std::string stored;
  // Gives the key in the spelling the store has for it. The reads below and the heading use that
  // one, while error messages repeat what the user typed.
  int rc = storedKeyPath(key, &stored);
  if (rc == kSettingsNotFound) return fail(kExitFailure, "key '" + a.key + "' not found");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  // With a NAME only the bare value is printed, with no name or quotes, so a script can use the
  // output directly.
  if (a.haveName) {
    std::string name = valueName(a.name);
    SettingValue v;
    rc = readSettingValue(stored.c_str(), name.c_str(), v);
    if (rc == kSettingsNotFound) return fail(kExitFailure, "value " + shownName(name) + " not found in '" + a.key + "'");
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
    // A DWORD is shown unsigned: one added as -1 prints as 4294967295.
    if (v.type == kSettingDword)
      std::printf("%u\n", v.dword);
    else
      std::printf("%s\n", v.text.c_str());
    return kExitOk;
  }
  std::vector<SettingValue> values;
  std::vector<std::string> subkeys;
  // Subkeys are read only when the values could be, and rc holds the failure of whichever call
  // stopped it.
  if ((rc = enumValues(stored.c_str(), values)) != kSettingsOk || (rc = enumSubkeys(stored.c_str(), subkeys)) != kSettingsOk)
    return fail(kExitFailure, storeError(rc));
  // An empty path is the top of the store, whose heading is the hive name alone.
  std::string out = std::string(kHivePrefix) + (stored.empty() ? "" : "\\" + stored) + "\n";
  for (const auto& v : values) {
    std::string line;
    // A name with a control character cannot be written as an export line. It is shown in a
    // printable form with a remark, so one odd name does not hide the rest of the list.
    if (!regValueLine(v, &line)) line = "\"" + printableName(v.name) + "\" (its name holds a control character)";
    out += "    " + line + "\n";
  }
  // The closing backslash sets subkeys apart from values.
  for (const auto& s : subkeys) out += "    " + s + "\\\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

// Parses a DWORD argument: decimal, 0x hex, or a negative 32-bit number.
bool parseNumber(const std::string& s, uint32_t* value) {
  // strtoull would read an empty string as 0 and find nothing left over, so it is refused first.
  if (s.empty()) return false;
  // The conversions set errno on overflow but do not clear it on success, so an old error would
  // look like a new one.
  errno = 0;
  char* end = nullptr;
  // strtoull accepts a minus sign and wraps the number round, so negative input takes the signed
  // route with its own lower limit. There -1 becomes 0xFFFFFFFF.
  if (s[0] == '-') {
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < INT32_MIN) return false;
    *value = uint32_t(int32_t(v));
    return true;
  }
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // Refuses overflow, trailing characters as in "12x", and anything wider than 32 bits.
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

int cmdAdd(const Arguments& a) {
  // Equal flags mean neither or both were given, and exactly one is needed.
  if (a.haveDword == a.haveText) return usage("add needs KEY NAME --dword NUMBER or KEY NAME --text TEXT");
  std::string key, error;
  if (!keyArgument(a.key, &key, &error)) return fail(kExitFailure, error);
  SettingsChange change;
  change.kind = SettingsChange::Kind::kSetValue;
  change.key = key;
  change.value.name = valueName(a.name);
  // Names the store would refuse, said in the tool's words.
  for (const std::string& problem : {keyPathProblem(key), valueNameProblem(change.value.name)})
    if (!problem.empty()) return fail(kExitFailure, problem);
  if (a.haveDword) {
    change.value.type = kSettingDword;
    // A malformed number is a mistake on the command line, so the status is 2, unlike the refusals
    // around it.
    if (!parseNumber(a.dword, &change.value.dword)) return fail(kExitUsage, "'" + a.dword + "' is not a 32-bit number");
  } else {
    change.value.type = kSettingText;
    change.value.text = a.text;
    // The limit counts bytes, not characters, so text in UTF-8 may reach it with fewer letters.
    if (change.value.text.size() > kSettingTextMax)
      return fail(kExitFailure, "text of " + std::to_string(a.text.size()) + " bytes; the store holds at most " +
                                    std::to_string(kSettingTextMax));
  }
  int rc = applySettingsChanges({change}, nullptr);
  // The note follows only a change that was really stored.
  if (rc == kSettingsOk) noteRunningInputServer({change});
  // The store refuses to change a value's type. The message names the stored type, which with two
  // types is the other one than was asked for.
  if (rc == kSettingsInvalidData)
    return fail(kExitFailure, "value " + shownName(change.value.name) + " of '" + a.key + "' is stored as " +
                                  (change.value.type == kSettingDword ? "text" : "a DWORD") +
                                  " and keeps its type; delete it first");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  return kExitOk;
}

int cmdDelete(const Arguments& a) {
  // Equal flags mean neither a NAME nor --key, or both. Choosing between them could delete far
  // more than was meant.
  if (a.haveName == a.deleteKey) return usage("delete needs KEY NAME or KEY --key");
  std::string key, error;
  if (!keyArgument(a.key, &key, &error)) return fail(kExitFailure, error);
  if (a.deleteKey) {
    // A path that is empty or only backslashes is the top of the store, and deleting that tree
    // would take everything.
    if (key.find_first_not_of('\\') == std::string::npos) return fail(kExitFailure, "refusing to delete the whole settings store");
    int rc = deleteSettingsTree(key.c_str());
    if (rc == kSettingsNotFound) return fail(kExitFailure, "key '" + a.key + "' not found");
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
    return kExitOk;
  }
  std::string name = valueName(a.name);
  // Looks the value up without fetching it, so that a mistyped name is reported instead of passing
  // as a deletion.
  int rc = readSetting(key.c_str(), name.c_str(), nullptr, nullptr);
  if (rc == kSettingsNotFound) return fail(kExitFailure, "value " + shownName(name) + " not found in '" + a.key + "'");
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  rc = deleteSetting(key.c_str(), name.c_str());
  if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  return kExitOk;
}

int cmdExport(const Arguments& a) {
  std::string key, error, text;
  if (!keyArgument(a.key, &key, &error)) return fail(kExitFailure, error);
  std::vector<std::string> skipped;
  // The whole text is built before anything is written, so a failed export leaves an existing
  // output file untouched. An empty key exports the whole store.
  int rc = exportSettings(key, &text, &skipped, &error);
  if (rc != kSettingsOk) return fail(kExitFailure, error);
  if (a.output.empty() || a.output == "-") {
    if (!writeAll(1, text)) return fail(kExitFailure, std::string("cannot write standard output: ") + std::strerror(errno));
  } else if (!writeFileAtomically(a.output, text, &error)) {
    return fail(kExitFailure, error);
  }
  // Everything else is written; what could not be is named, and the status says so.
  for (const auto& what : skipped) fail(kExitFailure, "skipped " + what);
  // An incomplete export ends with status 1 although its file was written, so a backup script
  // notices the gap.
  return skipped.empty() ? kExitOk : kExitFailure;
}

int cmdImport(const Arguments& a) {
  const std::string& file = a.file;
  std::string bytes;
  if (file == "-") {
    if (!readAll(0, bytes)) return fail(kExitFailure, std::string("cannot read standard input: ") + std::strerror(errno));
  } else {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(kExitFailure, "cannot open '" + file + "': " + std::strerror(errno));
    bool ok = readAll(fd, bytes);
    // Saved before close, which may change errno.
    int savedErrno = errno;
    close(fd);
    if (!ok) return fail(kExitFailure, "cannot read '" + file + "': " + std::strerror(savedErrno));
  }
  // The file is parsed to its end before the store is touched, so a mistake on its last line is
  // found while nothing has changed.
  RegParseResult parsed = parseRegFile(bytes);
  // An errorLine of 0 means the error belongs to no particular line, and the message then names
  // only the file.
  if (!parsed.ok)
    return fail(kExitFailure, file + ": " + (parsed.errorLine ? "line " + std::to_string(parsed.errorLine) + ": " : "") +
                                  parsed.error + "; nothing was changed");
  std::string error;
  if (importSettings(parsed, &error) != kSettingsOk) return fail(kExitFailure, file + ": " + error);
  // The parser wraps each change in an entry of its own; the note needs only the settings changes
  // inside.
  std::vector<SettingsChange> changes;
  for (const RegChange& c : parsed.changes) changes.push_back(c.change);
  noteRunningInputServer(changes);
  return kExitOk;
}

// The command line, parsed by CLI11 into the arguments above. Help and usage texts stay
// the tool's own (kUsage, kHelp), as do its exit codes.
struct Parser {
  CLI::App app{"Reads and changes the cabinet's settings store.", "krvreg"};
  CLI::App* query = nullptr;
  CLI::App* add = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* exportCmd = nullptr;
  CLI::App* import = nullptr;

  // The options keep references to the arguments and fill them during parse, so the Arguments
  // object must outlive the parser.
  explicit Parser(Arguments& a) {
    app.add_option("--settings", a.settings, "settings database")->type_name("FILE");
    app.set_version_flag("--version", versionText("krvreg"));
    query = app.add_subcommand("query", "list a key's values and subkeys, or print one value");
    query->add_option("KEY", a.key)->required();
    // The callback runs when a NAME is given, even an empty one, which the string alone could not
    // show.
    query->add_option("NAME", a.name)->each([&a](const std::string&) { a.haveName = true; });

    add = app.add_subcommand("add", "set a DWORD or text value");
    add->add_option("KEY", a.key)->required();
    add->add_option("NAME", a.name)->required();
    auto* dword = add->add_option("--dword", a.dword)->type_name("NUMBER")->each([&a](const std::string&) {
      a.haveDword = true;
    });
    auto* text = add->add_option("--text", a.text)->type_name("TEXT")->each([&a](const std::string&) {
      a.haveText = true;
    });
    // Giving both is a parse error, which main turns into a usage message.
    dword->excludes(text);

    remove = app.add_subcommand("delete", "delete one value, or a key with all its subkeys");
    remove->add_option("KEY", a.key)->required();
    remove->add_option("NAME", a.name)->each([&a](const std::string&) { a.haveName = true; });
    remove->add_flag("--key", a.deleteKey);

    exportCmd = app.add_subcommand("export", "write a key with its subkeys as a registry export file");
    // Not required, unlike the KEY of the other commands: without it the whole store is exported.
    exportCmd->add_option("KEY", a.key);
    exportCmd->add_option("-o,--output", a.output)->type_name("FILE");

    import = app.add_subcommand("import", "apply a registry export file");
    import->add_option("FILE", a.file)->required();

    // Anything else is named in the usage message rather than refused by the parser.
    app.allow_extras();
    // Only the top level collects unknown words. After a command, a surplus argument is a parse
    // error, so a mistyped line is not carried out in part.
    for (CLI::App* command : {query, add, remove, exportCmd, import}) command->allow_extras(false);
  }
};

int runCommand(const Parser& parser, const CLI::App* command, const Arguments& a) {
  // Query and export only read. They ask for less access and must find an existing store, while
  // the other three may write.
  const bool looking = command == parser.query || command == parser.exportCmd;
  const std::string path = krv::settingsPath();
  // A user outside the group is told so, whatever the command.
  if (std::string problem = storeAccessProblem(path, !looking); !problem.empty()) return fail(kExitFailure, problem);
  // Looking must not create a store where there is none.
  std::error_code ec;
  // False with an error code set means the path could not be examined, for example for lack of
  // permission, and is reported apart from a store that is absent.
  if (looking && !std::filesystem::exists(path, ec)) {
    if (ec) return fail(kExitFailure, accessRefusal(path, ec));
    return fail(kExitFailure, "no settings store at " + path);
  }
  if (looking) {
    int rc = readSetting(nullptr, nullptr, nullptr, nullptr);  // the store's top: is this a store at all?
    if (rc != kSettingsOk) return fail(kExitFailure, storeError(rc));
  }
  if (command == parser.query) return cmdQuery(a);
  if (command == parser.add) return cmdAdd(a);
  if (command == parser.remove) return cmdDelete(a);
  if (command == parser.exportCmd) return cmdExport(a);
  // main passes one of the parser's five commands and not null, so what is left here is import.
  return cmdImport(a);
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the first store operation to have its log lines, and lasts until main
  // returns because fail() reads it through gStoreLog.
  platform::DebugCapture storeLog;
  gStoreLog = &storeLog;
  // Declared before the parser, which refers to it.
  Arguments a;
  Parser parser(a);
  // CLI11 reports help and version requests as exceptions too. Their types derive from ParseError,
  // so their handlers must stand before the general one or they would end as usage errors.
  try {
    parser.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s\n%s", kUsage, kHelp);
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::printf("%s\n%s", kUsage, kHelp);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // CLI11's messages may span lines and begin with a capital. They are made to fit on one line
    // after "krvreg: ".
    for (char& c : message)
      if (c == '\n') c = ' ';
    if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
    return usage(message);
  }
  std::vector<std::string> extras = parser.app.remaining();
  if (!extras.empty()) {
    const std::string& first = extras.front();
    // A lone "-" is no option, so it is named as an unknown command.
    if (first.size() > 1 && first[0] == '-') return usage("unknown option '" + first + "'");
    return usage("unknown command '" + first + "'");
  }
  CLI::App* command = nullptr;
  for (CLI::App* c : {parser.query, parser.add, parser.remove, parser.exportCmd, parser.import})
    if (c->parsed()) command = c;
  if (!command) return usage("missing COMMAND");
  // The process is single-threaded here, before any store operation.
  if (!a.settings.empty()) setenv("KRV_SETTINGS", a.settings.c_str(), 1);

  // Turns what the work throws into a message and status 1. The file system's error comes first
  // because it is also a std::exception, and it carries the path to name.
  try {
    return runCommand(parser, command, a);
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(kExitFailure, accessRefusal(e.path1().string(), e.code()));
  } catch (const std::exception& e) {
    return fail(kExitFailure, e.what());
  }
}
