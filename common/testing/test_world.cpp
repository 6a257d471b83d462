#include "common/testing/test_world.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/settings.h"

namespace krv::testkit {
namespace {

std::atomic<int> gWorldCount{0};

void saveEnv(const char* name, std::string& saved, bool& had) {
  const char* v = std::getenv(name);
  had = v != nullptr;
  if (v) saved = v;
}

void restoreEnv(const char* name, const std::string& saved, bool had) {
  if (had)
    setenv(name, saved.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

TestWorld::TestWorld() {
  std::string base = std::filesystem::temp_directory_path().string() + "/krv-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create test folder");
  dir_ = buf.data();
  settings_ = dir_ + "/settings.db";
  root_ = dir_ + "/root";
  std::filesystem::create_directories(root_ + "/lib");
  events_ = "/krv-test-" + std::to_string(getpid()) + "-" + std::to_string(gWorldCount++);

  saveEnv("KRV_SETTINGS", savedSettings_, hadSettings_);
  saveEnv("KRV_EVENTS", savedEvents_, hadEvents_);
  saveEnv("KRV_BUS", savedBus_, hadBus_);
  setenv("KRV_SETTINGS", settings_.c_str(), 1);
  setenv("KRV_EVENTS", events_.c_str(), 1);
  setenv("KRV_BUS", "session", 1);
  writeText(kRootKey, "RootPath", root_);
}

TestWorld::~TestWorld() {
  restoreEnv("KRV_SETTINGS", savedSettings_, hadSettings_);
  restoreEnv("KRV_EVENTS", savedEvents_, hadEvents_);
  restoreEnv("KRV_BUS", savedBus_, hadBus_);
  shm_unlink(events_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string buildBinDir() { return KRV_BUILD_BIN_DIR; }
std::string buildLibDir() { return KRV_BUILD_LIB_DIR; }

}  // namespace krv::testkit
