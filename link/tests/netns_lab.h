// A private network of cabinets for tests and benchmarks: one network namespace per
// cabinet, each with a veth interface on 10.77.0.0/24, joined by a bridge that lives in a
// namespace of its own, so nothing touches the machine's own network. Each cabinet runs
// processes (the link demo) with its own settings file and event namespace. Everything
// (processes, namespaces, files) is removed when the lab is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krv::link::lab {

struct LabProcess {
  int pid = -1;
  int cabinet = 0;   // namespace index (1-based)
  std::string out;   // file receiving its standard output
  bool reaped = false;
  int exitCode = -1;  // once reaped: the exit status, or 128 + the signal that ended it
};

class NetnsLab {
 public:
  // Creates `cabinets` namespaces; on failure available() is false and reason() says why.
  explicit NetnsLab(int cabinets);
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  bool available() const { return ok_; }
  const std::string& reason() const { return reason_; }
  int cabinets() const { return cabinets_; }
  // The name of a cabinet's network namespace (under /run/netns), for a test that puts a
  // thread of its own there.
  std::string namespaceName(int cabinet) const { return ns(cabinet); }

  // Starts `program args...` inside cabinet `cabinet`'s namespace; returns its index.
  int start(int cabinet, const std::string& program, const std::vector<std::string>& args);
  const LabProcess& process(int index) const { return procs_[size_t(index)]; }
  std::vector<std::string> lines(int index) const;
  // Polls the process's output every 20 ms until `match` holds for its lines.
  bool waitFor(int index, const std::function<bool(const std::vector<std::string>&)>& match, int timeoutMs) const;
  void terminate(int index);  // SIGTERM and wait
  void kill(int index);       // SIGKILL and wait

  static int64_t wallMs();

 private:
  bool run(const std::vector<std::string>& argv, bool quiet = false);
  std::string ns(int cabinet) const;
  void reap(int index, int signal);

  bool ok_ = false;
  std::string reason_;
  int cabinets_ = 0;
  std::string prefix_;
  int lockFd_ = -1;  // held while the namespaces exist (see removeStaleNamespaces)
  std::string dir_;
  std::vector<std::string> namespaces_;
  std::vector<LabProcess> procs_;
};

// Value of `key=` in a demo output line ("" when absent).
std::string field(const std::string& line, const std::string& key);

}  // namespace krv::link::lab
