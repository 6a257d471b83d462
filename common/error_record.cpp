#include "common/error_record.h"

#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv {

namespace {
constexpr const char* kCodeName = "LastErrorCode";
constexpr const char* kMessageName = "LastErrorMessage";
}  // namespace

void setError(uint32_t code, const char* message) {
  // Code and message in one transaction: a crash between them would show the new code
  // with the previous error's message.
  std::vector<SettingsChange> changes;
  if (code != 0) {
    changes.push_back(dwordChange(kRootKey, kCodeName, code));
  } else {
    SettingsChange drop;
    drop.kind = SettingsChange::Kind::kDeleteValue;
    drop.key = kRootKey;
    drop.value.name = kCodeName;
    changes.push_back(drop);
  }
  SettingsChange dropMessage;
  dropMessage.kind = SettingsChange::Kind::kDeleteValue;
  dropMessage.key = kRootKey;
  dropMessage.value.name = kMessageName;
  changes.push_back(dropMessage);  // also a message kept with the other type
  if (code != 0 && message) {
    SettingsChange text;
    text.key = kRootKey;
    text.value.name = kMessageName;
    text.value.type = kSettingText;
    text.value.text = std::string(message).substr(0, kSettingTextMax);
    changes.push_back(text);
  }
  if (int rc = applySettingsChanges(changes, nullptr); rc != kSettingsOk)
    platform::debugOut("error record: cannot write code 0x%x (error %d)", code, rc);
}

uint32_t getError(std::string* message) {
  const uint32_t code = readDword(kRootKey, kCodeName, 0);
  if (code != 0 && message) *message = readText(kRootKey, kMessageName, "");
  return code;
}

}  // namespace krv
