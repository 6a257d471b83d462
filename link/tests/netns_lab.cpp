#include "link/tests/netns_lab.h"

#include <signal.h>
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

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& outFile,
          bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& x : extraEnv)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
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

bool pidAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Namespaces left by an earlier run that was killed before it could clean up.
void removeStaleNamespaces(const std::string& mine) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("krvl", 0) != 0 || name.rfind(mine, 0) == 0) continue;
    size_t end = 4;
    while (end < name.size() && isdigit(static_cast<unsigned char>(name[end]))) ++end;
    if (end == 4) continue;
    int pid = std::atoi(name.substr(4, end - 4).c_str());
    if (pid > 0 && !pidAlive(pid)) {
      int child = spawn({"ip", "netns", "del", name}, {}, "", true);
      int st = 0;
      if (child > 0) waitpid(child, &st, 0);
    }
  }
}

}  // namespace

int64_t NetnsLab::wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string field(const std::string& line, const std::string& key) {
  std::string k = " " + key + "=";
  size_t p = line.find(k);
  if (p == std::string::npos) return "";
  p += k.size();
  size_t e = line.find(' ', p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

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
  const std::string bridgeNs = prefix_ + "b";
  if (!run({"ip", "netns", "add", bridgeNs}, true)) {
    reason_ = "cannot create a network namespace (ip netns add failed)";
    return;
  }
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
  return match(lines(index));
}

void NetnsLab::reap(int index, int signal) {
  LabProcess& p = procs_[size_t(index)];
  if (p.pid <= 0 || p.reaped) return;
  ::kill(p.pid, signal);
  int st = 0;
  for (int i = 0; i < 300; ++i) {
    pid_t r = waitpid(p.pid, &st, WNOHANG);
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
      p.reaped = true;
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
