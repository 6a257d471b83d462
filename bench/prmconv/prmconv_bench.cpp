// Conversion of a generated 30,000-polygon mesh against just reading the same mesh
// file and writing a file of the same size as the collision file. The "ratio" counter
// of BM_ConversionOverPlainCopy is conversion time / copy time (aim: at most 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/prmconv/collision.h"
#include "tools/prmconv/convert.h"
#include "tools/prmconv/mesh.h"

namespace {

using namespace krv::prmconv;

constexpr int kPolygons = 30000;
constexpr int kGrid = 130;  // 130 x 130 vertices, 129 x 129 cells

void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void putFloat(std::vector<uint8_t>& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(u >> (8 * k)));
}

// A rolling terrain: cells split into two triangles until the count needs quads.
std::vector<uint8_t> generateMesh() {
  struct Poly {
    int flags, i[4];
  };
  std::vector<Poly> polys;
  int cells = (kGrid - 1) * (kGrid - 1);
  int splitCells = kPolygons - cells;  // each split cell adds one polygon
  for (int c = 0; c < cells; ++c) {
    int x = c % (kGrid - 1), y = c / (kGrid - 1);
    int v0 = y * kGrid + x, v1 = v0 + 1, v2 = v0 + kGrid + 1, v3 = v0 + kGrid;
    if (c < splitCells) {
      polys.push_back({0, {v0, v1, v2, 0}});
      polys.push_back({0, {v0, v2, v3, 0}});
    } else {
      polys.push_back({1, {v0, v1, v2, v3}});
    }
  }
  std::vector<uint8_t> b;
  put16(b, int(polys.size()));
  put16(b, kGrid * kGrid);
  for (const auto& p : polys) {
    size_t start = b.size();
    put16(b, p.flags);
    put16(b, 0);
    for (int k = 0; k < 4; ++k) put16(b, p.i[k]);
    b.resize(start + kPolygonRecordSize, 0);
  }
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      size_t start = b.size();
      putFloat(b, float(x) * 4.0f);
      putFloat(b, float(y) * 4.0f);
      putFloat(b, 3.0f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f));
      b.resize(start + kVertexRecordSize, 0);
    }
  }
  return b;
}

struct Files {
  std::string dir, input, copyOutput;
  size_t outputSize = 0;
  Files() {
    dir = std::filesystem::temp_directory_path().string() + "/krv-prmconv-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    input = dir + "/terrain.prm";
    copyOutput = dir + "/copy.ncp";
    auto mesh = generateMesh();
    FILE* f = std::fopen(input.c_str(), "wb");
    std::fwrite(mesh.data(), 1, mesh.size(), f);
    std::fclose(f);
    auto parsed = parseMesh(mesh.data(), mesh.size());
    if (!parsed.ok || parsed.mesh.polygons.size() != size_t(kPolygons)) std::abort();
    outputSize = buildCollisionFile(parsed.mesh).bytes.size();
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

void convertOnce() {
  ConvertResult r = convertMeshFile(files().input);
  if (r.outcome != Outcome::kCreated) std::abort();
}

// Plain whole-file read of the mesh and write of as many bytes as the collision file.
void copyOnce() {
  static std::vector<uint8_t> out(files().outputSize, 0x5a);
  FILE* in = std::fopen(files().input.c_str(), "rb");
  std::vector<uint8_t> bytes(std::filesystem::file_size(files().input));
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::abort();
  std::fclose(in);
  benchmark::DoNotOptimize(bytes.data());
  FILE* o = std::fopen(files().copyOutput.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), o);
  std::fclose(o);
}

// The plain copy, but replacing the output through a temporary file and rename as the
// tool does: shows what the safe replacement itself costs on this file system.
void copyViaRenameOnce() {
  static std::vector<uint8_t> out(files().outputSize, 0x5a);
  FILE* in = std::fopen(files().input.c_str(), "rb");
  std::vector<uint8_t> bytes(std::filesystem::file_size(files().input));
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::abort();
  std::fclose(in);
  benchmark::DoNotOptimize(bytes.data());
  std::string temp = files().copyOutput + ".tmp";
  FILE* o = std::fopen(temp.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), o);
  std::fclose(o);
  if (std::rename(temp.c_str(), files().copyOutput.c_str()) != 0) std::abort();
}

void BM_Convert30000Polygons(benchmark::State& state) {
  for (auto _ : state) convertOnce();
}
BENCHMARK(BM_Convert30000Polygons)->Unit(benchmark::kMillisecond);

// The arithmetic alone, without files: parse and build in memory.
void BM_ParseAndBuildInMemory(benchmark::State& state) {
  auto mesh = generateMesh();
  for (auto _ : state) {
    auto parsed = parseMesh(mesh.data(), mesh.size());
    auto file = buildCollisionFile(parsed.mesh);
    benchmark::DoNotOptimize(file.bytes.data());
  }
}
BENCHMARK(BM_ParseAndBuildInMemory)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteSameBytes(benchmark::State& state) {
  for (auto _ : state) copyOnce();
}
BENCHMARK(BM_ReadAndWriteSameBytes)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteSameBytesViaRename(benchmark::State& state) {
  for (auto _ : state) copyViaRenameOnce();
}
BENCHMARK(BM_ReadAndWriteSameBytesViaRename)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both in turn in every iteration, so disk cache and frequency affect them alike.
// "ratio" is elapsed time, "cpu_ratio" the process's CPU time (without waits for the
// disk, which on a busy machine make the elapsed ratio vary).
void BM_ConversionOverPlainCopy(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration convert{}, copy{};
  double convertCpu = 0, copyCpu = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double c0 = cpuSeconds();
    convertOnce();
    auto t1 = Clock::now();
    double c1 = cpuSeconds();
    copyOnce();
    auto t2 = Clock::now();
    double c2 = cpuSeconds();
    convert += t1 - t0;
    copy += t2 - t1;
    convertCpu += c1 - c0;
    copyCpu += c2 - c1;
  }
  state.counters["ratio"] = double(convert.count()) / double(copy.count());
  state.counters["cpu_ratio"] = convertCpu / copyCpu;
}
BENCHMARK(BM_ConversionOverPlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
