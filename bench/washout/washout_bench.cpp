// Cost of one washoutStep (predictor-corrector, all 33 components, default tuning)
// against the same math fused into one function without the engine's tables, and a
// check that no allocation happens during steps.
//
//   washout_bench                      Google Benchmark runs plus a summary of 10^6
//                                      steps each, their ratio and the allocation count
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bench/washout/fused_washout.h"
#include "motion/engine/sim_engine.h"
#include "motion/washout/washout.h"

// ---- counting allocator: every operator new of the process ----
static std::atomic<long> gAllocations{0};

// Failed requests are counted too, since the counter rises before malloc runs. A size of 0 becomes
// 1 because malloc(0) may return null, which would look like a failure here. Relaxed order is
// enough for a plain total that guards no other data.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow forms report failure by returning null, but count in the same way, so code using
// them cannot allocate unnoticed.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
// The replacement operator new above takes its memory from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace krv::motion;

constexpr float kDt = 0.02f;
// Must stay a power of two: the timed loops wrap with i & (kInputs - 1), so step 1025 reads entry
// 1. At 0.02 s a step, one pass covers 20.48 s of motion.
constexpr int kInputs = 1024;

struct VehicleInput {
  float angles[3], rates[3], accel[3];
};

// A varied drive: accelerations, turns and bumps, repeating every 1024 steps.
const std::vector<VehicleInput>& inputs() {
  // Built once, on the first call. The callers fetch the table before they read gAllocations, so
  // its own allocation stays out of their counts.
  static std::vector<VehicleInput> v = [] {
    std::vector<VehicleInput> in(kInputs);
    for (int i = 0; i < kInputs; ++i) {
      double t = i * kDt;
      VehicleInput& x = in[i];
      x.angles[0] = static_cast<float>(0.1 * std::sin(0.5 * t));
      x.angles[1] = static_cast<float>(0.05 * std::sin(0.3 * t));
      x.angles[2] = static_cast<float>(0.2 * t);
      x.rates[0] = static_cast<float>(0.3 * std::sin(1.1 * t));
      x.rates[1] = static_cast<float>(0.2 * std::cos(0.9 * t));
      x.rates[2] = static_cast<float>(0.4 * std::sin(0.2 * t));
      x.accel[0] = static_cast<float>(3.0 * std::sin(0.4 * t));
      x.accel[1] = static_cast<float>(2.0 * std::cos(0.7 * t));
      x.accel[2] = static_cast<float>(1.5 * std::sin(3.0 * t));
    }
    return in;
  }();
  return v;
}

std::string gRunDir;

// Starts the washout model on the default tuning in a private folder.
void startWashout() {
  // The folder and the tuning copy are made once per process and reused by later calls. mkdtemp
  // writes the final name over the X characters in place, so it needs the string's writable
  // buffer.
  if (gRunDir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "krv-washout-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    gRunDir = tmpl;
    std::filesystem::copy_file(KRV_DEMO_TUNING, gRunDir + "/krvmo.in");
  }
  // Closing and initialising again on each call keeps a measurement from carrying on with the
  // model the previous one stepped.
  washoutClose();
  if (washoutInit((gRunDir + "/krvmo").c_str()) != kWashoutOk) {
    std::fprintf(stderr, "washoutInit failed (see %s/krvmo.log)\n", gRunDir.c_str());
    std::exit(1);
  }
}

double in(const char* component, const char* port, int i) { return findInputStorage(component, port).data[i]; }

// The tuning values as the engine read them.
krv::bench::FusedParams paramsFromEngine() {
  // Taking the values from the engine's storage, not from the tuning file, gives both sides the
  // same numbers. It needs a successful startWashout() first.
  krv::bench::FusedParams p{};
  for (int i = 0; i < 3; ++i) {
    p.accelGain[i] = in("MotionCommand_AccelGains", "Gain", i);
    p.rateGain[i] = in("MotionCommand_AngRateGains", "Gain", i);
    p.angleGain[i] = in("MotionCommand_AngleGains", "Gain", i);
    p.rateUpper[i] = in("MotionCommand_AngRateLimits", "UpperLimit", i);
    p.rateLower[i] = in("MotionCommand_AngRateLimits", "LowerLimit", i);
    p.angleUpper[i] = in("MotionCommand_AngleLimits", "UpperLimit", i);
    p.angleLower[i] = in("MotionCommand_AngleLimits", "LowerLimit", i);
    p.gravity[i] = in("MotionCommand_LocalGrav", "Vector", i);
    p.sfUpper[i] = in("SFLimit", "UpperLimit", i);
    p.sfLower[i] = in("SFLimit", "LowerLimit", i);
  }
  p.xyLimiting = in("SFLimit", "XYLimiting", 0);
  // A name's place in this list is its row in hpA and hpB, so XHPFilter fills row 3. Reordering
  // the names would hand coefficients to the wrong filter.
  const char* hp[6] = {"RollHPFilter", "PitchHPFilter", "YawHPFilter", "XHPFilter", "YHPFilter", "ZHPFilter"};
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 3; ++i) {
      p.hpA[f][i] = in(hp[f], "A", i);
      p.hpB[f][i] = in(hp[f], "B", i);
    }
  // Pitch comes before roll here, the reverse of the high-pass list. These filters take two A
  // values but three B values, hence the separate loops.
  const char* lp[2] = {"PitchLPFilter", "RollLPFilter"};
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 2; ++i) p.lpA[f][i] = in(lp[f], "A", i);
    for (int i = 0; i < 3; ++i) p.lpB[f][i] = in(lp[f], "B", i);
  }
  p.scaleRoll = in("ScaleRollLP", "Gain", 0);
  p.scalePitch = in("ScalePitchLP", "Gain", 0);
  p.gravitySigIn2 = in("Gravity", "SigIn2", 0);
  p.tiltYaw = in("Tilt", "EulerAngle2", 0);
  p.angleFlag = in("Select", "AngleFlag", 0);
  return p;
}

void BM_WashoutStep(benchmark::State& state) {
  startWashout();
  const auto& v = inputs();
  float pos[3], ori[3];
  // Read after the setup, whose strings and table allocate, so that the difference covers the
  // stepping loop.
  long before = gAllocations.load();
  int i = 0;
  for (auto _ : state) {
    const VehicleInput& x = v[i++ & (kInputs - 1)];
    // Marking the status and the position as used keeps the compiler from dropping work whose
    // results are otherwise ignored.
    benchmark::DoNotOptimize(washoutStep(kDt, x.angles, x.rates, x.accel, pos, ori));
    benchmark::DoNotOptimize(pos);
  }
  // This is the total for the whole run, not a figure per step.
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
}
// The fixed iteration count makes both benchmarks walk the same inputs: 1000000 steps are 976 full
// passes and 576 further entries.
BENCHMARK(BM_WashoutStep)->Iterations(1000000)->Unit(benchmark::kNanosecond);

void BM_FusedReferenceStep(benchmark::State& state) {
  startWashout();
  krv::bench::FusedWashout fused(paramsFromEngine());
  const auto& v = inputs();
  float pos[3], ori[3];
  long before = gAllocations.load();
  int i = 0;
  for (auto _ : state) {
    const VehicleInput& x = v[i++ & (kInputs - 1)];
    fused.step(kDt, x.angles, x.rates, x.accel, pos, ori);
    benchmark::DoNotOptimize(pos);
    benchmark::DoNotOptimize(ori);
  }
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
}
BENCHMARK(BM_FusedReferenceStep)->Iterations(1000000)->Unit(benchmark::kNanosecond);

// The fused reference and the engine agree step for step.
double maxDifference(int steps) {
  // Both sides start afresh and take the same input at each step, so their internal states stay
  // comparable. The result is the largest absolute gap over the three position and three
  // orientation values; summary() prints it.
  startWashout();
  krv::bench::FusedWashout fused(paramsFromEngine());
  const auto& v = inputs();
  double worst = 0.0;
  for (int i = 0; i < steps; ++i) {
    const VehicleInput& x = v[i % kInputs];
    float pe[3], oe[3], pf[3], of[3];
    if (washoutStep(kDt, x.angles, x.rates, x.accel, pe, oe) != kWashoutOk) std::exit(1);
    fused.step(kDt, x.angles, x.rates, x.accel, pf, of);
    for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fmax(std::fabs(pe[k] - pf[k]), std::fabs(oe[k] - of[k])));
  }
  return worst;
}

// Returns the fastest of three repetitions, as interruptions by other work only add time. The
// model is not restarted between them: it takes 3 * steps steps in a row, while the index starts
// again at 0. With 1000000 steps, a repetition ends on input 575 and the next begins on input 0.
template <class Step>
double nsPerStep(Step&& step, int steps) {
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) step(i);
    auto t1 = std::chrono::steady_clock::now();
    best = std::fmin(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / steps);
  }
  return best;
}

void summary() {
  constexpr int kSteps = 1000000;
  const auto& v = inputs();
  float pos[3], ori[3];
  startWashout();
  long before = gAllocations.load();
  double engine = nsPerStep(
      [&](int i) {
        const VehicleInput& x = v[i & (kInputs - 1)];
        washoutStep(kDt, x.angles, x.rates, x.accel, pos, ori);
        benchmark::DoNotOptimize(pos);
      },
      kSteps);
  // Taken before the next startWashout(), which allocates strings of its own. The count spans all
  // three repetitions, which is why 3 * kSteps is printed beside it.
  long engineAllocations = gAllocations.load() - before;
  startWashout();
  // The engine was started again just above because the reference copies its parameters from the
  // engine's storage; the engine is not stepped during this timing.
  krv::bench::FusedWashout fused(paramsFromEngine());
  double reference = nsPerStep(
      [&](int i) {
        const VehicleInput& x = v[i & (kInputs - 1)];
        fused.step(kDt, x.angles, x.rates, x.accel, pos, ori);
        benchmark::DoNotOptimize(pos);
      },
      kSteps);
  std::printf("\nsummary over %d steps (best of 3):\n", kSteps);
  std::printf("  washoutStep (engine)      %8.1f ns/step\n", engine);
  std::printf("  fused reference           %8.1f ns/step\n", reference);
  std::printf("  ratio engine / reference  %8.2f\n", engine / reference);
  std::printf("  allocations during %d engine steps: %ld\n", 3 * kSteps, engineAllocations);
  // maxDifference() restarts the engine itself, so it runs only once both timings are finished.
  std::printf("  max |engine - reference| over 100000 steps: %g\n", maxDifference(100000));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  // The model is closed before its folder is deleted. When startWashout() exits on a failed init,
  // this point is not reached, so the log named in its message remains.
  washoutClose();
  std::filesystem::remove_all(gRunDir);
  benchmark::Shutdown();
  return 0;
}
