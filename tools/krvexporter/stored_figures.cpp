#include <cstdio>

#include "common/error_record.h"
#include "common/settings.h"
#include "tools/krvexporter/cabinet_figures.h"

namespace krv::exporter {
namespace {

constexpr const char* kLogKey = "Software\\Korvane\\Log";

// An audit average is text written with "%f"; a count is a DWORD or, in older stores, text.
double readFloat(const char* key, const char* name) {
  float value = 0;
  SettingValue v;
  if (readSettingValue(key, name, v) != kSettingsOk) return 0;
  if (v.type == kSettingDword) return v.dword;
  return std::sscanf(v.text.c_str(), "%f", &value) == 1 ? value : 0;
}

uint64_t readCount(const char* key, const char* name) {
  const double v = readFloat(key, name);
  return v > 0 ? uint64_t(v + 0.5) : 0;
}

AuditAverage readAverage(const char* key, const char* samplesName, const char* averageName) {
  AuditAverage a;
  a.samples = readCount(key, samplesName);
  a.sum = a.samples ? readFloat(key, averageName) * double(a.samples) : 0;
  return a;
}

}  // namespace

StoredFigures readStoredFigures() {
  StoredFigures f;
  f.storeReadable = readSetting(kRootKey, nullptr, nullptr, nullptr) == kSettingsOk;
  for (size_t i = 0; i < f.coins.size(); ++i)
    f.coins[i] = readDword(kLogKey, ("numCoin" + std::to_string(i + 1)).c_str(), 0);
  f.serviceCredits = readDword(kLogKey, "serviceCoins", 0);
  f.resets = readDword(kLogKey, "Resets", 0);
  f.safeModeResets = readDword(kLogKey, "SafeModeResets", 0);
  std::vector<std::string> games;
  enumSubkeys(kLogKey, games);
  for (const std::string& game : games) {
    const std::string key = std::string(kLogKey) + "\\" + game;
    GameAudits g;
    g.key = game;
    g.plays = readDword(key.c_str(), "Games", 0);
    g.continues = readDword(key.c_str(), "Continues", 0);
    g.coins = readDword(key.c_str(), "Coins", 0);
    g.resets = readDword(key.c_str(), "Resets", 0);
    g.playSeconds = readAverage(key.c_str(), "AuditSamples", "AuditAverageGame");
    g.firstCreditSeconds = readAverage(key.c_str(), "AuditSamples", "AuditAverageFirstCredit");
    g.selectSeconds = readAverage(key.c_str(), "AuditSamples", "AuditAverageSelect");
    g.continuesBought = readAverage(key.c_str(), "AuditContinueSamples", "AuditAverageContinues");
    f.games.push_back(std::move(g));
  }
  // Reading the record is a plain read of LastErrorCode: nothing is cleared.
  f.errorCode = getError(nullptr);
  f.version = readText(kRootKey, "version", "");
  f.bootupTime = readDword(kRootKey, "BootupTime", 0);
  return f;
}

}  // namespace krv::exporter
