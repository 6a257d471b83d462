#include "input/server/game_cycle/game_audits.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "input/server/input_log.h"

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

// The change writeSetting(key, name, "%f", &v) would make: text, or the float's bits in
// a value kept as DWORD (which readFloat reads back the same way). `fresh`: the value was
// deleted earlier in the same group.
SettingsChange floatChange(const char* key, const char* name, float v, bool fresh) {
  SettingsChange change;
  change.key = key;
  change.value.name = name;
  SettingValue existing;
  if (!fresh && readSettingValue(key, name, existing) == kSettingsOk && existing.type == kSettingDword) {
    change.value.type = kSettingDword;
    std::memcpy(&change.value.dword, &v, sizeof v);
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(v));
    change.value.type = kSettingText;
    change.value.text = text;
  }
  return change;
}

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
  // The averages and their sample counts are one transaction: a crash between them would
  // weigh every later play wrongly.
  std::vector<SettingsChange> changes;
  float n = 0;
  const bool fresh = !readCount(key, "AuditSamples", n);
  if (fresh) {
    for (const char* name : kAuditValueNames) {
      SettingsChange drop;
      drop.kind = SettingsChange::Kind::kDeleteValue;
      drop.key = logKey;
      drop.value.name = name;
      changes.push_back(drop);
    }
    n = 0;
  }
  auto old = [&](const char* name) { return fresh ? 0.0f : readFloatOrZero(key, name); };
  auto put = [&](const char* name, float v) { changes.push_back(floatChange(key, name, v, fresh)); };
  if (f.selectSeconds > kSelectCountedAboveSeconds)
    put("AuditAverageSelect", runningAverage(old("AuditAverageSelect"), n, f.selectSeconds));
  put("AuditAverageGame", runningAverage(old("AuditAverageGame"), n, f.gameSeconds));
  put("AuditAverageFirstCredit", runningAverage(old("AuditAverageFirstCredit"), n, f.firstCreditSeconds));
  put("AuditSamples", n + 1.0f);
  if (f.continues > 0) {
    float m = 0;
    if (!fresh) readCount(key, "AuditContinueSamples", m);
    put("AuditAverageContinues", runningAverage(old("AuditAverageContinues"), m, static_cast<float>(f.continues)));
    put("AuditContinueSamples", m + 1.0f);
  }
  if (int rc = applySettingsChanges(changes, nullptr); rc != kSettingsOk)
    inputLog("Play audits under %s not written (error %d)\n", key, rc);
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
