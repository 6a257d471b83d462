/*
 * Samples the times of one play and folds the durations drawn from them into running averages in
 * the settings store. Whichever event comes first opens the sample set, and the end of the play
 * turns it into figures, stores them and clears it. The stored sample count is the weight of the
 * old averages, so it is read before the averages and written after them.
 */
#include "input/server/game_cycle/game_audits.h"

#include <cmath>

#include "common/settings.h"

namespace krv::input {
namespace {

// A stored float; "nan" and "inf" read as numbers but count as unreadable.
bool readFloat(const char* key, const char* name, float& out) {
  float v = 0;
  // out changes only on success, so callers keep their preset value when the read fails.
  if (readSetting(key, name, "%f", &v) != kSettingsOk || !std::isfinite(v)) return false;
  out = v;
  return true;
}

float readFloatOrZero(const char* key, const char* name) {
  float v = 0;
  readFloat(key, name, v);
  return v;
}

// A stored number of samples: unreadable or negative counts as absent.
bool readCount(const char* key, const char* name, float& out) {
  float v = 0;
  if (!readFloat(key, name, v) || v < 0) return false;
  out = v;
  return true;
}

void writeFloat(const char* key, const char* name, float v) { writeSetting(key, name, "%f", &v); }

// With old 100, n 1 and value 200 the result is (100 * 1 + 200) / 2 = 150; with n 0 the old value
// drops out.
float runningAverage(float old, float n, float value) { return (old * n + value) / (n + 1.0f); }

}  // namespace

std::optional<PlayFigures> playFigures(const AuditSamples& s) {
  if (s.paidPlays.empty() || !s.endSet) return std::nullopt;
  const int64_t p1 = s.paidPlays.front();
  int64_t start = p1;
  int64_t select = 0;
  if (s.selectionSet) {
    // A play paid before StartPlay: the earlier of the two counts as the selection start.
    int64_t sel = s.selectionStart;
    // Selection at 110 and payment at 100 give start 100 and select 10. The signed 64-bit type
    // keeps differences of unsigned times from wrapping.
    start = sel < p1 ? sel : p1;
    select = sel < p1 ? p1 - sel : sel - p1;
  }
  const int64_t end = s.end;
  PlayFigures f;
  f.selectSeconds = static_cast<float>(select);
  f.gameSeconds = static_cast<float>(end - start);
  // With a single payment the first credit lasted the whole game; otherwise it ends at the second
  // payment.
  f.firstCreditSeconds = static_cast<float>(s.paidPlays.size() == 1 ? end - start : int64_t{s.paidPlays[1]} - start);
  f.continues = static_cast<int32_t>(s.paidPlays.size()) - 1;
  return f;
}

void storePlayFigures(const std::string& logKey, const PlayFigures& f) {
  const char* key = logKey.c_str();
  float n = 0;
  if (!readCount(key, "AuditSamples", n)) {
    // Without a count the old averages have no weight, so they all go, the continue values
    // included.
    for (const char* name : kAuditValueNames) deleteSetting(key, name);
    n = 0;
  }
  if (f.selectSeconds > kSelectCountedAboveSeconds)
    writeFloat(key, "AuditAverageSelect", runningAverage(readFloatOrZero(key, "AuditAverageSelect"), n, f.selectSeconds));
  writeFloat(key, "AuditAverageGame", runningAverage(readFloatOrZero(key, "AuditAverageGame"), n, f.gameSeconds));
  writeFloat(key, "AuditAverageFirstCredit",
             runningAverage(readFloatOrZero(key, "AuditAverageFirstCredit"), n, f.firstCreditSeconds));
  writeFloat(key, "AuditSamples", n + 1.0f);
  if (f.continues > 0) {
    // Continues have their own count, since only plays with at least one enter that average.
    float m = 0;
    readCount(key, "AuditContinueSamples", m);
    writeFloat(key, "AuditAverageContinues",
               runningAverage(readFloatOrZero(key, "AuditAverageContinues"), m, static_cast<float>(f.continues)));
    writeFloat(key, "AuditContinueSamples", m + 1.0f);
  }
  flushSettings();
}

void AuditSampler::startIfInactive() {
  if (active_) return;
  active_ = true;
  samples_ = AuditSamples{};
}

void AuditSampler::selectionStarted(uint32_t now) {
  startIfInactive();
  if (samples_.selectionSet) return;
  samples_.selectionSet = true;
  samples_.selectionStart = now;
}

void AuditSampler::paidPlay(uint32_t now) {
  startIfInactive();
  if (samples_.paidPlays.size() < kMaxPaidPlays) samples_.paidPlays.push_back(now);
}

void AuditSampler::playEnded(uint32_t now, const std::string& logKey) {
  startIfInactive();
  if (!samples_.endSet) {
    samples_.endSet = true;
    samples_.end = now;
  }
  std::optional<PlayFigures> f = playFigures(samples_);
  if (f && !logKey.empty()) storePlayFigures(logKey, *f);
  stop();
}

void AuditSampler::stop() {
  active_ = false;
  samples_ = AuditSamples{};
}

}  // namespace krv::input
