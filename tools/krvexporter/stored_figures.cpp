#include <strings.h>

#include <cstdio>

#include "common/error_record.h"
#include "common/settings.h"
#include "tools/krvexporter/cabinet_figures.h"

namespace krv::exporter {
namespace {

constexpr const char* kLogKey = "Software\\Korvane\\Log";

// One key's values, read in one operation (a scrape makes one read per key, not per value).
class KeyValues {
 public:
  explicit KeyValues(const std::string& key) { enumValues(key.c_str(), values_); }

  // A counter: a DWORD (absent or text: 0, as readDword gives).
  uint32_t dword(const char* name) const {
    const SettingValue* v = find(name);
    return v && v->type == kSettingDword ? v->dword : 0;
  }
  // An audit average, text written with "%f" (a DWORD is taken as its number).
  double number(const char* name) const {
    const SettingValue* v = find(name);
    if (!v) return 0;
    if (v->type == kSettingDword) return v->dword;
    float value = 0;
    return std::sscanf(v->text.c_str(), "%f", &value) == 1 ? value : 0;
  }
  AuditAverage average(const char* samplesName, const char* averageName) const {
    AuditAverage a;
    const double samples = number(samplesName);
    a.samples = samples > 0 ? uint64_t(samples + 0.5) : 0;
    a.sum = a.samples ? number(averageName) * double(a.samples) : 0;
    return a;
  }

 private:
  const SettingValue* find(const char* name) const {
    for (const SettingValue& v : values_)
      if (strcasecmp(v.name.c_str(), name) == 0) return &v;
    return nullptr;
  }
  std::vector<SettingValue> values_;
};

}  // namespace

StoredFigures readStoredFigures() {
  StoredFigures f;
  f.storeReadable = readSetting(kRootKey, nullptr, nullptr, nullptr) == kSettingsOk;
  const KeyValues log(kLogKey);
  for (size_t i = 0; i < f.coins.size(); ++i) f.coins[i] = log.dword(("numCoin" + std::to_string(i + 1)).c_str());
  f.serviceCredits = log.dword("serviceCoins");
  f.resets = log.dword("Resets");
  f.safeModeResets = log.dword("SafeModeResets");
  std::vector<std::string> games;
  enumSubkeys(kLogKey, games);
  for (const std::string& game : games) {
    const KeyValues v(std::string(kLogKey) + "\\" + game);
    GameAudits g;
    g.key = game;
    g.plays = v.dword("Games");
    g.continues = v.dword("Continues");
    g.coins = v.dword("Coins");
    g.resets = v.dword("Resets");
    g.playSeconds = v.average("AuditSamples", "AuditAverageGame");
    g.firstCreditSeconds = v.average("AuditSamples", "AuditAverageFirstCredit");
    g.selectSeconds = v.average("AuditSamples", "AuditAverageSelect");
    g.continuesBought = v.average("AuditContinueSamples", "AuditAverageContinues");
    f.games.push_back(std::move(g));
  }
  // Reading the record is a plain read of LastErrorCode: nothing is cleared.
  f.errorCode = getError(nullptr);
  f.version = readText(kRootKey, "version", "");
  f.bootupTime = readDword(kRootKey, "BootupTime", 0);
  return f;
}

}  // namespace krv::exporter
