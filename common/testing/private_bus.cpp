#include "common/testing/private_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_world.h"
#include "platform/debug_out.h"

extern char** environ;

namespace krv::testkit {
namespace {

using Clock = std::chrono::steady_clock;

// The daemon's configuration: a session-type bus on a socket in our folder, activation
// from the build tree's service files, and no restrictions (with anyUser, not even on
// who connects).
std::string daemonConfig(const std::string& socketPath, bool anyUser) {
  return std::string(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path=") +
         socketPath +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <servicedir>" KRV_BUILD_DBUS_SERVICES_DIR "</servicedir>\n"
         "  <policy context=\"default\">\n" +
         (anyUser ? "    <allow user=\"*\"/>\n" : "") +
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Parent pid and state of a process from /proc; false when it is gone.
bool readStat(int pid, int& ppid, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name is in parentheses and may hold blanks; the fields follow the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return false;
  state = line[close + 2];
  ppid = std::atoi(line.c_str() + close + 4);
  return true;
}

// Every live descendant of `root` (the servers the daemon activated, with the helper
// processes it starts them through).
std::vector<int> descendants(int root) {
  std::vector<std::pair<int, int>> table;  // pid, parent
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = std::atoi(e->d_name);
      int ppid = 0;
      char state = 0;
      if (pid > 0 && readStat(pid, ppid, state) && state != 'Z') table.emplace_back(pid, ppid);
    }
    closedir(d);
  }
  std::set<int> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto [pid, ppid] : table)
      if (found.count(ppid) && !found.count(pid)) grew = found.insert(pid).second;
  }
  found.erase(root);
  return {found.begin(), found.end()};
}

// Every live process the bus at `address` started: the daemon tells each activated
// server its address in DBUS_STARTER_ADDRESS (with ",guid=..." after it). The daemon's
// activation helper ends once the server runs, so the server is not the daemon's
// descendant but init's.
std::vector<int> startedBy(const std::string& address) {
  const std::string entry = "DBUS_STARTER_ADDRESS=" + address;
  std::vector<int> found;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = std::atoi(e->d_name);
      int ppid = 0;
      char state = 0;
      if (pid <= 0 || pid == getpid() || !readStat(pid, ppid, state) || state == 'Z') continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
      std::string var;
      while (std::getline(in, var, '\0'))
        if (var.rfind(entry, 0) == 0 && (var.size() == entry.size() || var[entry.size()] == ',')) {
          found.push_back(pid);
          break;
        }
    }
    closedir(d);
  }
  return found;
}

// The servers of the daemon `daemonPid` at `address`, with their own children.
std::vector<int> serversOf(int daemonPid, const std::string& address) {
  std::set<int> all;
  for (int pid : descendants(daemonPid)) all.insert(pid);
  for (int pid : startedBy(address)) {
    all.insert(pid);
    for (int child : descendants(pid)) all.insert(child);
  }
  return {all.begin(), all.end()};
}

// dbus-daemon's full path, found before forking.
std::string daemonProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/dbus-daemon";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/dbus-daemon";
}

bool gone(int pid) {
  int ppid = 0;
  char state = 0;
  return !readStat(pid, ppid, state) || state == 'Z';
}

void waitGone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (int pid : pids)
    while (!gone(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// The bus that DBUS_SESSION_BUS_ADDRESS names is in use by a live PrivateBus.
std::atomic<bool> gProcessBusInUse{false};

PrivateBus::PrivateBus(Users users) {
  // The first bus listens where the test environment's address points, so the test, its
  // children and every server the daemon starts reach it without the environment being
  // changed. A second one alive at the same time gets a folder of its own and is reached
  // only through address().
  std::string socketPath;
  if (!gProcessBusInUse.exchange(true)) {
    processBus_ = true;
    socketPath = testBusSocket();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path(), ec);
    unlink(socketPath.c_str());  // left by a daemon that was killed
  } else {
    std::string base = std::filesystem::temp_directory_path().string() + "/krv-bus-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      platform::debugOut("PrivateBus: cannot create a folder");
      return;
    }
    dir_ = buf.data();
    socketPath = dir_ + "/bus";
  }
  const bool anyUser = users == Users::Any;
  configPath_ = socketPath + ".conf";
  std::ofstream(configPath_) << daemonConfig(socketPath, anyUser);
  // Another account must be able to reach the socket through its folder (and, for the
  // process bus, through the test process's folder above it).
  if (anyUser) {
    std::filesystem::path folder = std::filesystem::path(socketPath).parent_path();
    for (int level = processBus_ ? 2 : 1; level > 0; --level, folder = folder.parent_path())
      std::filesystem::permissions(folder, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                   std::filesystem::perm_options::add);
  }
  socketPath_ = socketPath;
  address_ = "unix:path=" + socketPath;

  // The daemon prints its address on a pipe once it accepts connections.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    platform::debugOut("PrivateBus: pipe failed");
    return;
  }
  int childFd = fds[1] == 3 ? 4 : 3;
  std::string program = daemonProgram();
  std::string configArg = "--config-file=" + configPath_;
  std::string printArg = "--print-address=" + std::to_string(childFd);
  std::vector<char*> argv = {program.data(), configArg.data(), const_cast<char*>("--nofork"),
                             const_cast<char*>("--nopidfile"), printArg.data(), nullptr};
  // fork rather than posix_spawn, to ask for SIGTERM when the test dies: a crashed test
  // must not leave its daemon behind. Only async-signal-safe calls before exec.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the test died before the request took
    if (dup2(fds[1], childFd) < 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    platform::debugOut("PrivateBus: cannot start dbus-daemon");
    return;
  }
  pid_ = pid;

  std::string printed;
  auto until = Clock::now() + std::chrono::seconds(10);
  while (printed.find('\n') == std::string::npos && Clock::now() < until) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    printed.append(chunk, size_t(n));
  }
  close(fds[0]);
  if (printed.find('\n') == std::string::npos) {
    platform::debugOut("PrivateBus: dbus-daemon did not start");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    // First the servers the daemon activated (close request, then kill), then the daemon.
    std::vector<int> servers = serversOf(pid_, address_);
    for (int pid : servers) kill(pid, SIGTERM);
    waitGone(servers, std::chrono::milliseconds(3000));
    for (int pid : serversOf(pid_, address_)) kill(pid, SIGKILL);
    kill(pid_, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  if (processBus_) {
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!configPath_.empty()) unlink(configPath_.c_str());
    gProcessBusInUse = false;
  }
}

}  // namespace krv::testkit
