/*
 * Puts the LAN port back on the link settings shipped with the installation. resetLan picks an
 * interface, asks systemctl which network manager is active, fills the interface name into that
 * manager's template, writes the result under the configuration root and has the manager load it.
 * The order matters: the file has to be in place before the manager reloads, and nothing is
 * written until an interface, a running manager and a template have been found. Failures along
 * that path go through fail, which logs the reason, records it as an error and yields exit code 1.
 */
#include "tools/netreset/lan_reset.h"

#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/error_record.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::netreset {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kToolTimeoutMs = 60000;
constexpr const char* kPlaceholder = "@INTERFACE@";

void log(const std::string& text) { platform::debugOut("lanconfig: %s", text.c_str()); }

// An empty folder yields the bare name, leaving the lookup to the process launcher; "/opt/t" and
// "nmcli" give "/opt/t/nmcli".
std::string tool(const std::string& folder, const char* name) { return folder.empty() ? name : folder + "/" + name; }

// Runs a tool; true when it ended with 0 (its output goes to the log).
bool runTool(const std::vector<std::string>& argv, bool quiet = false) {
  std::string out, error;
  auto code = platform::runCollectingOutput(argv, out, &error, kToolTimeoutMs);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!quiet) log("  " + line);
  // No exit code at all counts as failure, just like a nonzero one. Quiet callers get only the
  // false, without a log line.
  if (!code) {
    if (!quiet) log(error);
    return false;
  }
  if (*code != 0 && !quiet) log("\"" + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + "\" ended with code " +
                                std::to_string(*code));
  return *code == 0;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened and an empty one both give an empty string, so callers cannot
  // tell them apart.
  std::ifstream in(path);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Interface names are what the kernel allows (no "/", no blanks, at most 15 bytes): the
// name goes into a configuration file and a command's arguments.
bool plainInterfaceName(const std::string& name) {
  // IFNAMSIZ counts the terminating null, so with its value of 16 a 15-byte name passes and a
  // 16-byte one does not. "." and ".." would change the meaning of the /sys path built from the
  // name.
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  // Read as unsigned, bytes from 0x80 up compare as large values and are rejected by the last
  // test.
  for (unsigned char c : name)
    if (c <= ' ' || c == '/' || c == ':' || c >= 0x7f) return false;
  return true;
}

// Writes the file whole or not at all, with the mode the manager wants.
bool writeAtomically(const std::string& path, const std::string& text, mode_t mode) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The temporary file sits beside the target, so the rename stays within one file system and
  // replaces the old file in one step. The mode is set while the file still has its temporary
  // name.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << text;
    // Stream output is buffered; without the flush, a write error such as a full disk could go
    // unnoticed by the check that follows.
    out.flush();
    if (!out) return false;
  }
  ::chmod(temporary.c_str(), mode);
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

int fail(const std::string& why) {
  log(why);
  setError(kResetFailedCode, ("Network Reset failure.\n\n" + why).c_str());
  flushSettings();
  return 1;
}


}  // namespace

std::optional<std::string> lanInterface() {
  const std::string named = readText(kRootKey, kLanInterfaceValue, "");
  if (!named.empty()) {
    // A bad setting ends the search instead of falling back to automatic choice, so another port
    // is not reset by surprise. A named interface only has to exist; the Ethernet tests below are
    // not applied to it.
    if (!plainInterfaceName(named) || if_nametoindex(named.c_str()) == 0) {
      log("the LanInterface setting names \"" + named + "\", which is not an interface here");
      return std::nullopt;
    }
    return named;
  }
  // The first physical Ethernet port of this network namespace (if_nameindex sees only
  // its own): a device behind it, link type 1 (Ethernet).
  std::vector<std::string> names;
  std::error_code ec;
  if (struct if_nameindex* list = ::if_nameindex()) {
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
      const std::string name = i->if_name;
      const fs::path sys = fs::path("/sys/class/net") / name;
      // Virtual interfaces such as lo have no "device" entry in sysfs and are skipped.
      if (!plainInterfaceName(name) || !fs::exists(sys / "device", ec)) continue;
      // The newline is part of the match, so a type of "10" is not taken for 1.
      if (readFile((sys / "type").string()).rfind("1\n", 0) == 0) names.push_back(name);
    }
    if_freenameindex(list);
  }
  if (names.empty()) return std::nullopt;
  // Sorting makes the choice independent of the kernel's index order. It compares text, so "eth10"
  // comes before "eth2".
  std::sort(names.begin(), names.end());
  return names.front();
}

Manager runningManager(const std::string& toolFolder) {
  const std::string systemctl = tool(toolFolder, "systemctl");
  // A nonzero code is the normal answer for an inactive unit, hence the quiet runs. If both
  // services are active, systemd-networkd wins.
  if (runTool({systemctl, "is-active", "--quiet", "systemd-networkd.service"}, true)) return Manager::kNetworkd;
  if (runTool({systemctl, "is-active", "--quiet", "NetworkManager.service"}, true)) return Manager::kNetworkManager;
  return Manager::kNone;
}

int resetLan() {
  // Checked before anything else; this exit leaves no error record.
  if (readDword(kRootKey, "_KrvDev", 0) != 0) {
    log("a development cabinet: this PC's network is left as it is");
    return 1;
  }
  const std::optional<std::string> lan = lanInterface();
  if (!lan) return fail("No LAN interface was found.");
  const std::string tools = readText(kRootKey, kNetworkToolFolderValue, "");
  std::string configRoot = readText(kRootKey, kNetworkConfigRootValue, "/");
  const Manager manager = runningManager(tools);
  if (manager == Manager::kNone) return fail("Neither systemd-networkd nor NetworkManager runs.");

  const bool networkd = manager == Manager::kNetworkd;
  const std::string shipped =
      installRoot() + "/" + kTemplateFolder + "/" + (networkd ? kNetworkdTemplate : kNetworkManagerTemplate);
  std::string text = readFile(shipped);
  if (text.empty()) return fail("The shipped network settings are missing.");
  // Replaces each occurrence; 11 is the length of the placeholder.
  for (size_t at; (at = text.find(kPlaceholder)) != std::string::npos;) text.replace(at, 11, *lan);
  const std::string target = (fs::path(configRoot) / (networkd ? kNetworkdFile : kNetworkManagerFile)).string();
  // NetworkManager reads only keyfiles that nobody else may read.
  if (!writeAtomically(target, text, networkd ? 0644 : 0600)) return fail("The network settings cannot be written.");
  log(std::string("wrote ") + target + " for " + *lan);

  bool applied;
  if (networkd) {
    const std::string networkctl = tool(tools, "networkctl");
    // The reload makes networkd read the new file, and reconfigure then applies it to this
    // interface. If the reload fails, the second command is not run.
    applied = runTool({networkctl, "reload"}) && runTool({networkctl, "reconfigure", *lan});
  } else {
    const std::string nmcli = tool(tools, "nmcli");
    applied = runTool({nmcli, "connection", "reload"}) && runTool({nmcli, "connection", "up", kConnectionName});
  }
  if (!applied) return fail(std::string("The network manager did not apply the settings to ") + *lan + ".");
  log(*lan + " reset to the shipped link settings through " + (networkd ? "systemd-networkd" : "NetworkManager"));
  return 0;
}

}  // namespace krv::netreset
