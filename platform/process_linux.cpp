#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/debug_out.h"

extern char** environ;

namespace krv::platform {

// Quotes only switch grouping on and off and do not end a word: a "b c"d gives the two words a and
// b cd. An unclosed quote groups everything up to the end of the line.
std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" is an empty argument
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

namespace {

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class LinuxChildProcess final : public ChildProcess {
 public:
  explicit LinuxChildProcess(pid_t pid) : pid_(pid) {
    // A pidfd lets wait() sleep until the child ends; without one it polls.
    pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
  }

  ~LinuxChildProcess() override {
    // WNOHANG keeps the destructor from blocking on a child that is still running.
    if (!exitCode_) reap(WNOHANG);
    if (pidfd_ >= 0) close(pidfd_);
  }

  int pid() const override { return pid_; }

  std::optional<int> wait(uint32_t timeoutMs) override {
    if (exitCode_) return exitCode_;
    if (timeoutMs == kWaitForever) {
      reap(0);
      return exitCode_;
    }
    const int64_t deadline = monotonicMs() + timeoutMs;
    int pollMs = 1;
    for (;;) {
      // Checked before the time left, so a timeout of 0 still reports a child that has already
      // ended, and so does an end during the last sleep.
      if (reap(WNOHANG)) return exitCode_;
      int64_t left = deadline - monotonicMs();
      if (left <= 0) return std::nullopt;
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        // The result is not needed: after an end, a timeout or an interrupting signal, the loop
        // checks the child and the clock again.
        poll(&p, 1, int(left));
      } else {
        // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms, cut to the time left, so
        // short-lived children are noticed quickly and long ones cost little.
        usleep(useconds_t(std::min<int64_t>(left, pollMs)) * 1000);
        pollMs = std::min(pollMs * 2, 20);
      }
    }
  }

 private:
  // True once the child's exit code is known.
  bool reap(int flags) {
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, flags);
      if (r == pid_) {
        exitCode_ = exitCodeOf(status);
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {  // reaped elsewhere (e.g. SIGCHLD ignored): the code is lost
        debugOut("ChildProcess: cannot wait for process %d (%s)", int(pid_), strerror(errno));
        // Storing a code makes this final; otherwise a timed wait would keep asking for a child
        // that cannot be collected.
        exitCode_ = -1;
        return true;
      }
      // waitpid gave 0, which happens only with WNOHANG while the child is still running.
      return false;
    }
  }

  pid_t pid_;
  int pidfd_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::string* error,
                                                  const std::string& workingDirectory) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<ChildProcess> {
    if (error) *error = why;
    return nullptr;
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn call
  // returns.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child, so this process keeps its own working directory.
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and nothing blocked, whatever the
  // starting thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                      : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number instead of setting errno, so rc goes to strerror.
  if (rc != 0) {
    std::string why = "cannot start \"" + argv[0] + "\": " + strerror(rc);
    if (!workingDirectory.empty()) why += " (working directory \"" + workingDirectory + "\")";
    return fail(why);
  }
  return std::make_unique<LinuxChildProcess>(pid);
}

std::optional<int> runCollectingOutput(const std::vector<std::string>& argv, std::string& output, std::string* error,
                                       uint32_t timeoutMs, size_t maxOutput) {
  output.clear();
  auto fail = [&](const std::string& why) -> std::optional<int> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + strerror(errno));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                      : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return fail("cannot start \"" + argv[0] + "\": " + strerror(rc));
  }
  LinuxChildProcess child(pid);
  const int64_t deadline = monotonicMs() + timeoutMs;
  char buffer[4096];
  for (;;) {
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    output.append(buffer, std::min(size_t(n), maxOutput - std::min(maxOutput, output.size())));
  }
  close(fds[0]);
  const int64_t left = std::max<int64_t>(0, deadline - monotonicMs());
  std::optional<int> code = child.wait(uint32_t(left));
  if (!code) {
    kill(pid, SIGKILL);
    child.wait(kWaitForever);
    return fail("\"" + argv[0] + "\" did not end within " + std::to_string(timeoutMs / 1000) + " s");
  }
  return code;
}

int currentProcessId() { return int(getpid()); }

bool processAlive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests for the process. EPERM means it exists but may not be signalled; an ended
  // child not yet collected also counts as alive.
  return kill(pid, 0) == 0 || errno == EPERM;
}

namespace {
// pid 0 and negative pids would reach whole process groups: never signal those.
bool signalProcess(int pid, int sig) { return pid > 0 && kill(pid, sig) == 0; }
}  // namespace

bool requestClose(int pid) { return signalProcess(pid, SIGTERM); }

bool terminateProcess(int pid) { return signalProcess(pid, SIGKILL); }

bool requestReboot(const std::string& rebootCommand) {
  auto argv = splitCommandLine(rebootCommand);
  if (argv.empty()) {
    debugOut("reboot requested");
    return true;
  }
  debugOut("reboot requested: running \"%s\"", rebootCommand.c_str());
  std::string error;
  auto child = ChildProcess::start(argv, &error);
  if (!child) {
    debugOut("reboot command failed: %s", error.c_str());
    return false;
  }
  // A reboot command returns at once or never; do not hold the caller for long.
  if (auto code = child->wait(5000); code && *code != 0) {
    debugOut("reboot command \"%s\" ended with code %d", rebootCommand.c_str(), *code);
    return false;
  }
  return true;
}

bool failSafeBoot(const std::string& cmdlinePath) {
  std::ifstream in(cmdlinePath);
  if (!in) return false;
  std::string word;
  // Whole words are compared, so "single" matches but "single=1" does not.
  while (in >> word)
    if (word == "single" || word == "rescue" || word == "emergency") return true;
  return false;
}

}  // namespace krv::platform
