// What every benchmark reports: the operation measured and its anchor (the floor of the
// same work, measured in the same run, the rounds interleaved so both see the same
// machine), each as p50/p99, their ratio, the aim and whether it was met.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace krv::bench {

inline double monotonicUs() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Samples {
 public:
  void add(double v) { v_.push_back(v); }
  void reserve(size_t n) { v_.reserve(n); }
  size_t size() const { return v_.size(); }
  // The value below which the fraction p of the samples lie (nearest rank).
  double at(double p) const {
    if (v_.empty()) return 0;
    std::vector<double> s = v_;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, size_t(p * double(s.size() - 1) + 0.5))];
  }
  double p50() const { return at(0.5); }
  double p99() const { return at(0.99); }
  template <class F>
  void forEach(F f) const {
    for (double v : v_) f(v);
  }

 private:
  std::vector<double> v_;
};

// The aim: the measured p99 at most `ratio` times the anchor's p99, and/or at most
// `absolute` (in the samples' unit). Zero leaves that part out.
struct Aim {
  double ratio = 0;
  double absolute = 0;
};

// Prints one line and returns whether the aim was met:
//   name: p50 .. p99 .. unit | anchor (what) p50 .. p99 .. | ratio p50 ..x p99 ..x | aim ...: met
inline bool reportAnchored(const std::string& name, const Samples& mine, const std::string& anchorName,
                           const Samples& anchor, const char* unit, Aim aim) {
  const double r50 = anchor.p50() > 0 ? mine.p50() / anchor.p50() : 0;
  const double r99 = anchor.p99() > 0 ? mine.p99() / anchor.p99() : 0;
  bool met = true;
  std::string aimText;
  char buf[96];
  if (aim.ratio > 0) {
    met = met && r99 <= aim.ratio;
    std::snprintf(buf, sizeof buf, "p99 <= %.2fx anchor", aim.ratio);
    aimText += buf;
  }
  if (aim.absolute > 0) {
    met = met && mine.p99() <= aim.absolute;
    std::snprintf(buf, sizeof buf, "%sp99 <= %g %s", aimText.empty() ? "" : ", ", aim.absolute, unit);
    aimText += buf;
  }
  std::printf("%s: p50 %.2f p99 %.2f %s | anchor (%s) p50 %.2f p99 %.2f | ratio p50 %.2fx p99 %.2fx | aim %s: %s\n",
              name.c_str(), mine.p50(), mine.p99(), unit, anchorName.c_str(), anchor.p50(), anchor.p99(), r50, r99,
              aimText.empty() ? "none" : aimText.c_str(), met ? "met" : "NOT met");
  std::fflush(stdout);
  return met;
}

}  // namespace krv::bench
