#include "common/testing/test_world.h"

#include <sqlite3.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/settings.h"

namespace krv::testkit {
namespace {

// The fixed places of this process's test environment.
struct ProcessPlaces {
  pid_t pid = 0;
  std::string dir;         // everything below is inside it
  std::string worldDir;    // TestWorld::dir()
  std::string settings;    // KRV_SETTINGS
  std::string events;      // KRV_EVENTS
  std::string busSocket;   // DBUS_SESSION_BUS_ADDRESS = unix:path=<busSocket>
};

std::mutex gMutex;
ProcessPlaces* gPlaces = nullptr;  // set once, never freed (read until the process ends)
std::atomic<bool> gWorldOpen{false};

// The schema objects (type, name) of a store as the settings operations create it,
// taken from the first world's fresh store.
using SchemaObjects = std::set<std::pair<std::string, std::string>>;
SchemaObjects gStoreSchema;

SchemaObjects schemaOf(sqlite3* db) {
  SchemaObjects objects;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", -1, &s,
                         nullptr) != SQLITE_OK)
    return objects;
  while (sqlite3_step(s) == SQLITE_ROW)
    objects.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  sqlite3_finalize(s);
  return objects;
}

std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Empties the store in place: every value and key goes, and whatever a test added to
// the database (tables, triggers) is dropped. The file stays, so every connection to it
// stays valid: the test's, and those of libraries and plug-ins loaded into the test,
// which carry their own copy of the settings operations. False when the file is not a
// store that can be emptied (then it is removed instead).
bool emptyStoreInPlace(const std::string& file) {
  if (gStoreSchema.empty() || !std::filesystem::exists(file)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  const SchemaObjects present = ok ? schemaOf(db) : SchemaObjects{};
  for (const auto& own : gStoreSchema) ok = ok && present.count(own);
  std::string sql;
  // Triggers and views first: they may name the tables dropped or emptied after them.
  for (const char* kind : {"trigger", "view", "index", "table"})
    for (const auto& [type, name] : present)
      if (type == kind) {
        if (!gStoreSchema.count({type, name})) sql += "DROP " + type + " IF EXISTS " + quoted(name) + ";";
        else if (type == "table") sql += "DELETE FROM " + quoted(name) + ";";
      }
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) sqlite3_exec(db, "DELETE FROM sqlite_sequence", nullptr, nullptr, nullptr);  // creation order starts over
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ok;
}

void rememberStoreSchema(const std::string& file) {
  if (!gStoreSchema.empty()) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) gStoreSchema = schemaOf(db);
  sqlite3_close(db);
}

void removeProcessPlaces() {
  if (!gPlaces || gPlaces->pid != getpid()) return;  // a forked child leaves its parent's alone
  shm_unlink(gPlaces->events.c_str());
  std::error_code ec;
  // Blocks named after the event table ("<events>.motion-platform"): gone with the process.
  const std::string prefix = gPlaces->events.substr(1) + ".";
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) shm_unlink(("/" + entry.path().filename().string()).c_str());
  std::filesystem::remove_all(gPlaces->dir, ec);
}

const ProcessPlaces& places() {
  prepareTestProcess();
  return *gPlaces;
}

// Before main, so that no thread can exist yet; main and the worlds only check.
[[maybe_unused]] const bool gPreparedBeforeMain = [] {
  try {
    prepareTestProcess();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test world: %s\n", e.what());
    return false;
  }
}();

}  // namespace

int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

void prepareTestProcess() {
  std::lock_guard lock(gMutex);
  if (gPlaces) return;
  if (threadCount() != 1)
    throw std::logic_error("the test environment must be set up before any thread starts; link krv_testing "
                           "so that it is set up before main");
  std::string base = std::filesystem::temp_directory_path().string() + "/krv-test-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create the test folder " + base);
  auto* p = new ProcessPlaces;
  p->pid = getpid();
  p->dir = buf.data();
  p->worldDir = p->dir + "/world";
  p->settings = p->worldDir + "/settings.db";
  p->events = "/" + std::filesystem::path(p->dir).filename().string();
  p->busSocket = p->dir + "/bus/socket";
  std::filesystem::create_directories(p->dir + "/bus");
  // The runtime folder of the libraries the servers use (the sound library keeps its
  // files there; without one it leaves a folder in /tmp and a link in the home folder).
  const std::string runtimeDir = p->dir + "/run";
  std::filesystem::create_directories(runtimeDir);
  std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
  // The environment of a test process; every world and bus uses these. A test program
  // adds its own variables before main as well (setTestEnvironment).
  setenv("KRV_SETTINGS", p->settings.c_str(), 1);
  setenv("KRV_EVENTS", p->events.c_str(), 1);
  setenv("KRV_BUS", "session", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + p->busSocket).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  gPlaces = p;
  std::atexit(removeProcessPlaces);
}

const std::string& testProcessDir() { return places().dir; }
const std::string& testBusSocket() { return places().busSocket; }

std::string testWorldPath(const std::string& name) { return places().worldDir + "/" + name; }

std::string setTestEnvironment(const char* name, const std::string& value) {
  places();
  std::lock_guard lock(gMutex);
  // What this process set, which a later call may not change (a function's static, so
  // that it exists whichever static initializer calls first).
  static std::map<std::string, std::string> ownValues;
  const auto it = ownValues.find(name);
  if (it != ownValues.end() && it->second == value) return value;
  if (it != ownValues.end())
    throw std::logic_error(std::string("the test environment's ") + name + " is set already, to another value");
  if (threadCount() != 1)
    throw std::logic_error(std::string("the test environment's ") + name +
                           " must be set before any thread starts: set it from a static initializer");
  setenv(name, value.c_str(), 1);
  ownValues.emplace(name, value);
  return value;
}

TestWorld::TestWorld() {
  const ProcessPlaces& p = places();
  if (p.pid != getpid()) throw std::logic_error("a forked copy of a test process cannot open a test world of its own");
  if (gWorldOpen.exchange(true))
    throw std::logic_error("a test world is already open in this process; worlds follow one another and do not nest");
  dir_ = p.worldDir;
  settings_ = p.settings;
  root_ = dir_ + "/root";
  events_ = p.events;
  try {
    empty();
    std::filesystem::create_directories(root_ + "/lib");
    writeText(kRootKey, "RootPath", root_);
    rememberStoreSchema(settings_);
  } catch (...) {
    gWorldOpen = false;
    throw;
  }
}

TestWorld::~TestWorld() {
  empty();
  gWorldOpen = false;
}

// Everything in the world's folder goes except the store's files, which are emptied in
// place; a store that cannot be emptied is removed (this process's connection closed
// first, so that it does not keep the removed file alive).
void TestWorld::empty() {
  const bool storeKept = emptyStoreInPlace(settings_);
  if (!storeKept) closeSettingsStore();
  const std::string storeName = std::filesystem::path(settings_).filename().string();
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (storeKept && name.rfind(storeName, 0) == 0) continue;  // settings.db and its -wal and -shm
    std::filesystem::remove_all(entry.path(), ec);
  }
  shm_unlink(events_.c_str());
}

int runInChildProcess(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 255;
    try {
      rc = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(rc & 0xFF);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isOwnProcess(int pid) {
  const char* events = std::getenv("KRV_EVENTS");
  if (pid <= 0 || pid == int(getpid()) || !events || !*events) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string wanted = std::string("KRV_EVENTS=") + events;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry == wanted) return true;
  return false;
}

int signalOwnProcess(int pid, int signal) { return isOwnProcess(pid) ? ::kill(pid, signal) : -1; }

std::string buildBinDir() { return KRV_BUILD_BIN_DIR; }
std::string buildLibDir() { return KRV_BUILD_LIB_DIR; }

}  // namespace krv::testkit
