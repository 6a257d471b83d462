/*
 * Builds a bridged set of network namespaces by running the ip tool, starts programs inside them
 * and cleans up afterwards. The constructor first sweeps away what dead labs left, then takes its
 * own lock, and only then creates namespaces; a failed step leaves a reason and an unavailable
 * lab. Started programs write to files in a temporary folder, which the waiting methods read again
 * on each poll. Both ways of stopping a process go through one reaping method, which the
 * destructor also uses before it removes namespaces, files and, last, the lock.
 */
#include "link/tests/netns_lab.h"

#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace krv::link::lab {
namespace {

// Starts a child without waiting for it and returns its pid, or -1 if it could not be started. The
// caller has to reap it.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& outFile,
          bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    // Compares names up to and including the '=', so KRV_BUS=session displaces an inherited
    // KRV_BUS=system but not a longer name such as KRV_BUS_X=1.
    for (const auto& x : extraEnv)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
  // Pointers are taken only once envStore is complete, since a later push_back could move the
  // strings.
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else.
bool pidAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Every lab holds a lock on a file named after it while its namespaces exist. A lock is
// the owner's liveness across pid namespaces (a lab in a container sees other pids than
// one on the host, and a pid check there would take a live lab's namespaces for stale).
constexpr const char* kLockDir = "/run/krv-netlab";

std::string lockPath(const std::string& prefix) { return std::string(kLockDir) + "/" + prefix + ".lock"; }

// The lab a namespace name belongs to: "krvl<pid>x<n>" of "krvl<pid>x<n>b" or "...c<i>".
std::string labPrefix(const std::string& name) {
  // Skips the 4 letters of "krvl". For "krvl812x0c3" the digits end at the x, the second run of
  // digits ends at the c, and "krvl812x0" is returned; a name without this shape gives "".
  size_t end = 4;
  while (end < name.size() && isdigit(static_cast<unsigned char>(name[end]))) ++end;
  if (end == 4 || end >= name.size() || name[end] != 'x') return "";
  ++end;
  const size_t digits = end;
  while (end < name.size() && isdigit(static_cast<unsigned char>(name[end]))) ++end;
  return end == digits ? "" : name.substr(0, end);
}

// Whether the lab that made namespace `name` is gone: nobody holds its lock, or, for a lab
// without a lock file (made by an older build), its process has ended.
bool labGone(const std::string& name) {
  const std::string prefix = labPrefix(name);
  if (prefix.empty()) return false;
  // Opened without O_CREAT, so a missing lock file stays missing and the pid check below decides.
  const int fd = open(lockPath(prefix).c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    // Getting the lock proves that nobody holds it; the close gives it up again at once.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }
  return !pidAlive(std::atoi(prefix.c_str() + 4));
}

// Namespaces left by an earlier run that was killed before it could clean up.
void removeStaleNamespaces(const std::string& mine) {
  std::error_code ec;
  std::vector<std::string> staleLabs;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    std::string name = e.path().filename().string();
    // The caller's prefix ends in 'x', so process 81 does not mistake the labs of process 812 for
    // its own.
    if (name.rfind("krvl", 0) != 0 || name.rfind(mine, 0) == 0 || !labGone(name)) continue;
    int child = spawn({"ip", "netns", "del", name}, {}, "", true);
    int st = 0;
    if (child > 0) waitpid(child, &st, 0);
    staleLabs.push_back(labPrefix(name));
  }
  // Lock files go only after the loop: a lab has several namespaces, and each one is judged by the
  // same file.
  for (const auto& prefix : staleLabs) std::filesystem::remove(lockPath(prefix), ec);
}

}  // namespace

int64_t NetnsLab::wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The leading space keeps a key from matching the tail of a longer one. In "view state=linked
// host=3", key "host" gives "3", the value running to the next space or the line's end.
std::string field(const std::string& line, const std::string& key) {
  std::string k = " " + key + "=";
  size_t p = line.find(k);
  if (p == std::string::npos) return "";
  p += k.size();
  size_t e = line.find(' ', p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// True only if the command started, exited by itself and returned 0; death by a signal counts as
// failure.
bool NetnsLab::run(const std::vector<std::string>& argv, bool quiet) {
  int pid = spawn(argv, {}, "", quiet);
  if (pid < 0) return false;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string NetnsLab::ns(int cabinet) const { return prefix_ + "c" + std::to_string(cabinet); }

NetnsLab::NetnsLab(int cabinets) : cabinets_(cabinets) {
  static int counter = 0;
  prefix_ = "krvl" + std::to_string(getpid()) + "x" + std::to_string(counter++);
  // Passes the prefix without the counter, so other labs of this same process are spared too.
  removeStaleNamespaces("krvl" + std::to_string(getpid()) + "x");
  char tmpl[] = "/tmp/krv-netlab-XXXXXX";
  if (!mkdtemp(tmpl)) {
    reason_ = "cannot create a temporary folder";
    return;
  }
  dir_ = tmpl;
  if (geteuid() != 0) {
    reason_ = "network namespaces need root";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(kLockDir, ec);
  // Locked before the first namespace exists, so another lab's sweep can't take it for stale.
  // O_CLOEXEC matters because an inherited descriptor would keep the lock held by a child after
  // this process died.
  lockFd_ = open(lockPath(prefix_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
    reason_ = std::string("cannot lock ") + lockPath(prefix_);
    return;
  }
  const std::string bridgeNs = prefix_ + "b";
  if (!run({"ip", "netns", "add", bridgeNs}, true)) {
    reason_ = "cannot create a network namespace (ip netns add failed)";
    return;
  }
  // Recorded as soon as it exists, so the destructor removes it even if a later step fails.
  namespaces_.push_back(bridgeNs);
  bool ok = run({"ip", "-n", bridgeNs, "link", "add", "br0", "type", "bridge"}) &&
            run({"ip", "-n", bridgeNs, "link", "set", "br0", "up"});
  for (int i = 1; ok && i <= cabinets; ++i) {
    const std::string c = ns(i);
    if (!run({"ip", "netns", "add", c})) {
      ok = false;
      break;
    }
    namespaces_.push_back(c);
    const std::string port = "p" + std::to_string(i);
    ok = run({"ip", "-n", c, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", bridgeNs}) &&
         run({"ip", "-n", bridgeNs, "link", "set", port, "master", "br0"}) &&
         run({"ip", "-n", bridgeNs, "link", "set", port, "up"}) &&
         run({"ip", "-n", c, "addr", "add", "10.77.0." + std::to_string(i) + "/24", "broadcast", "10.77.0.255", "dev",
              "eth0"}) &&
         run({"ip", "-n", c, "link", "set", "eth0", "up"}) && run({"ip", "-n", c, "link", "set", "lo", "up"});
  }
  if (!ok) {
    reason_ = "cannot set up the veth/bridge network (iproute2)";
    return;
  }
  ok_ = true;
}

NetnsLab::~NetnsLab() {
  for (size_t i = 0; i < procs_.size(); ++i) reap(int(i), SIGKILL);
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) run({"ip", "netns", "del", *it}, true);
  for (int i = 1; i <= cabinets_ + 1; ++i) shm_unlink(("/" + ns(i) + "-events").c_str());
  for (size_t i = 0; i < procs_.size(); ++i) shm_unlink(("/" + prefix_ + "p" + std::to_string(i) + "-events").c_str());
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  if (lockFd_ >= 0) {
    // The lock is released last, once the namespaces are dealt with, so no other lab sweeps them
    // meanwhile.
    std::filesystem::remove(lockPath(prefix_), ec);
    close(lockFd_);
    std::filesystem::remove(kLockDir, ec);  // only when no other lab's lock is in it
  }
}

int NetnsLab::start(int cabinet, const std::string& program, const std::vector<std::string>& args) {
  int index = int(procs_.size());
  LabProcess p;
  p.cabinet = cabinet;
  p.out = dir_ + "/p" + std::to_string(index) + ".out";
  std::vector<std::string> argv = {"ip", "netns", "exec", ns(cabinet), program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each process has its own settings file and event namespace, as separate cabinets do.
  std::vector<std::string> env = {"KRV_SETTINGS=" + dir_ + "/p" + std::to_string(index) + ".db",
                                  "KRV_EVENTS=/" + prefix_ + "p" + std::to_string(index) + "-events",
                                  "KRV_BUS=session", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  // A failed start is stored too, with pid -1: the index stays valid and reap passes over it.
  p.pid = spawn(argv, env, p.out, false);
  procs_.push_back(p);
  return index;
}

std::vector<std::string> NetnsLab::lines(int index) const {
  std::vector<std::string> out;
  std::ifstream in(procs_[size_t(index)].out);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool NetnsLab::waitFor(int index, const std::function<bool(const std::vector<std::string>&)>& match,
                       int timeoutMs) const {
  const int64_t end = wallMs() + timeoutMs;
  do {
    if (match(lines(index))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (wallMs() < end);
  // One more look after the deadline catches output written during the last sleep.
  return match(lines(index));
}

void NetnsLab::reap(int index, int signal) {
  LabProcess& p = procs_[size_t(index)];
  // Makes a second stop harmless: a pid already reaped may belong to another process by now.
  if (p.pid <= 0 || p.reaped) return;
  ::kill(p.pid, signal);
  int st = 0;
  // Allows 300 waits of 10 ms, about 3 s, for the signal to work before SIGKILL follows.
  for (int i = 0; i < 300; ++i) {
    pid_t r = waitpid(p.pid, &st, WNOHANG);
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
      p.reaped = true;
      // A process ended by SIGTERM, signal 15, gets 143. On ECHILD no status can be had, and
      // exitCode stays -1.
      if (r == p.pid) p.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(p.pid, SIGKILL);
  waitpid(p.pid, &st, 0);
  p.reaped = true;
  p.exitCode = 128 + SIGKILL;
}

void NetnsLab::terminate(int index) { reap(index, SIGTERM); }
void NetnsLab::kill(int index) { reap(index, SIGKILL); }

}  // namespace krv::link::lab
