/*
 * Checks the store for a cabinet setup and reports its absence to the log and the operator.
 */
#include "cabinet/profile.h"

#include "common/error_record.h"
#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::cabinet {

bool storeWithoutProfile() {
  // Only the status counts, so any failed read passes for a missing value.
  return readSetting(kRootKey, kCabinetProfileValue, nullptr, nullptr) != kSettingsOk &&
         readSetting(kRootKey, "HardwareVersion", nullptr, nullptr) != kSettingsOk;
}

void noticeMissingProfile() {
  if (!storeWithoutProfile()) return;
  platform::debugOut("krvcabinet: the settings store has no cabinet profile; running as a development PC "
                     "(krvprofile list names the profiles)");
  // A pending record skips the notice and the flush, not the log line.
  if (getError(nullptr) & (kErrorFlagError | kErrorFlagNotice)) return;
  setError(kErrorFlagNotice, kNoProfileMessage);
  flushSettings();
}

}  // namespace krv::cabinet
