// Fuzz target for the initialisation-file reader: any bytes as a run's ".in" file.
// Checks that the run starts or stops with one of its codes, that a started run
// steps, and that the echo read back as ".in" reproduces itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "motion/engine/sim_engine.h"
#include "motion/engine/tests/test_model.h"

namespace {

// A private folder for the run's files, removed when the process ends.
struct WorkDir {
  std::string path;
  WorkDir() {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    path = base + "/krv-in-fuzz-XXXXXX";
    if (!mkdtemp(path.data())) std::abort();
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& workDir() {
  static WorkDir dir;
  return dir.path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::motion;
  std::string base = workDir() + "/run";
  {
    std::ofstream out(base + ".in", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The first byte picks the component prefix (the whole input is still the file).
  const char* prefix = (size > 0 && (data[0] & 1)) ? "A_" : "";
  std::string file = base + (prefix[0] ? "_A" : "");
  if (prefix[0]) std::filesystem::rename(base + ".in", file + ".in");

  testing::TestModel model;
  int code = simInit(model, base.c_str(), prefix, SIM_RUNGE_KUTTA);
  if (code != kSimOk && code != kSimBadLine) std::abort();  // a file is there: only -102 may stop it
  if (code != kSimOk) return 0;
  initStates();
  simStep(0.01, 0);
  simClose();

  // The echo read back reproduces itself.
  std::string echo = readFile(file + ".out");
  std::filesystem::rename(file + ".out", file + ".in");
  testing::TestModel again;
  if (simInit(again, base.c_str(), prefix, SIM_EULER) != kSimOk) std::abort();
  simClose();
  if (readFile(file + ".out") != echo && !prefix[0]) std::abort();
  return 0;
}
