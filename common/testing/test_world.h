// A private world for one test: its own settings database, install root, named-event
// namespace and bus address, chosen through the environment so that child processes
// started by the test share it. Everything is removed afterwards.
//
// The environment is set once per test process, before any thread starts (the
// environment is not safe to change while another thread may read it: a font or bus
// thread that calls getenv while setenv moves the table crashes). It names fixed places
// in the process's own folder; each TestWorld starts those places empty and empties them
// again when it ends. So worlds follow one another but do not nest.
#pragma once

#include <functional>
#include <string>

namespace krv::testkit {

class TestWorld {
 public:
  // Throws std::logic_error when another world is open in this process.
  TestWorld();
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  const std::string& dir() const { return dir_; }            // the world's folder
  const std::string& settingsFile() const { return settings_; }
  const std::string& root() const { return root_; }          // install root (RootPath)
  const std::string& eventsName() const { return events_; }  // KRV_EVENTS value

  // Path of a file inside the world's folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  void empty();

  std::string dir_;
  std::string settings_;
  std::string root_;
  std::string events_;
};

// Sets up this process's test environment (KRV_SETTINGS, KRV_EVENTS, KRV_BUS=session,
// DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR) in a folder of its own, removed when the
// process ends. Runs by itself before main in every program that uses the test world;
// calling it again does nothing. Throws std::logic_error when it would first run while
// other threads exist.
void prepareTestProcess();

// The process's folder, and the bus socket that DBUS_SESSION_BUS_ADDRESS names (no
// daemon listens there until a PrivateBus starts one).
const std::string& testProcessDir();
const std::string& testBusSocket();

// The path TestWorld::path(name) gives, known before any world is open: every world of
// a process has the same folder.
std::string testWorldPath(const std::string& name);

// Adds a variable to this process's test environment, for a fake driver or a program
// that reads one of its own (the bus and the servers it starts inherit it). Like the
// rest of the environment it is set before main, from a static initializer:
//   inline const std::string kStateFile = setTestEnvironment("X_FILE", testWorldPath("x"));
// Returns the value. It replaces a value the variable had outside; setting it again to
// the value it has does nothing. Throws std::logic_error when other threads exist, or
// when a value this process set would change.
std::string setTestEnvironment(const char* name, const std::string& value);

// Number of threads of this process.
int threadCount();

// Runs `body` in a forked copy of this process, which has only the calling thread, and
// returns its result (-1 when it could not run or did not end normally). For a test that
// must change the environment: the copy may, this process may not.
int runInChildProcess(const std::function<int()>& body);

// Folder of the build tree's binaries and plug-ins (set by the build).
// True when `pid` is one of this test's own processes: it carries this process's
// KRV_EVENTS in its environment, as the private bus and every server it started do. A pid
// read from the store (InputProcID, MotionProcID) is checked with it before it is signalled.
bool isOwnProcess(int pid);
// Sends `signal` to `pid` only when isOwnProcess(pid); -1 (nothing sent) otherwise.
int signalOwnProcess(int pid, int signal);

std::string buildBinDir();
std::string buildLibDir();

}  // namespace krv::testkit
