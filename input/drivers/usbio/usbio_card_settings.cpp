/*
 * Carries the card's start-up results from one start to the next through the settings store;
 * nothing is kept in memory. A selection is written only when in_dips does not match, which is why
 * hand edits last. An incomplete card raises a stored count and requests a restart, until the
 * count reaches its limit and the next failure goes to the error record.
 */
#include "input/drivers/usbio/usbio_card_settings.h"

#include <cstdio>
#include <string>

#include "common/error_record.h"
#include "common/settings.h"
#include "input/drivers/usbio/usbio_reports.h"
#include "platform/debug_out.h"

namespace krv::input::usbio {

void applyDipSwitches(uint8_t dips) {
  uint32_t stored = 0;
  if (readSetting(kRootKey, kDipsValue, nullptr, &stored) == kSettingsOk && (stored & 0xFF) == dips) return;
  DipSelection s = selectionFromDips(dips);
  writeDword(kRootKey, kDipsValue, dips);
  writeDword(kRootKey, kControlTypeValue, s.controlType);
  writeDword(kRootKey, kMotionTypeValue, s.motionType);
  writeText(kRootKey, kMotionDrvValue, s.motionDrv);
  platform::debugOut("IOCARD: DIP switches 0x%02X: ControlType %u, MotionType %u", dips, s.controlType, s.motionType);
}

void applyEarlierCardSelection() {
  uint32_t stored = 0;
  if (readSetting(kRootKey, kDipsValue, nullptr, &stored) == kSettingsOk && stored == 1) return;
  writeDword(kRootKey, kDipsValue, 1);
  writeDword(kRootKey, kControlTypeValue, 1);
  writeDword(kRootKey, kMotionTypeValue, 0);
  writeText(kRootKey, kMotionDrvValue, kNoMotionDriverPath);
}

uint32_t ensureControlType() {
  uint32_t controlType = 0;
  // Any stored value is returned as it is, 0 included; only an absent one is replaced.
  if (readSetting(kRootKey, kControlTypeValue, nullptr, &controlType) == kSettingsOk) return controlType;
  writeDword(kRootKey, kControlTypeValue, 1);
  return 1;
}

void clearCardFailures() { deleteSetting(kRootKey, kCardResetsValue); }

void countCardFailure(int joyWarriors, int ioWarriorInterfaces) {
  // No part at all is taken as no card installed, so no restart is requested and old failures are
  // forgotten.
  if (joyWarriors == 0 && ioWarriorInterfaces == 0) {
    clearCardFailures();
    return;
  }
  uint32_t resets = readDword(kRootKey, kCardResetsValue, 0);
  if (resets < kCardRestartsBeforeReport) {
    // The request bit is added with OR, so the other ShellState bits stay.
    writeDword(kRootKey, kShellStateValue, readDword(kRootKey, kShellStateValue, 0) | kShellRestartRequest);
    writeDword(kRootKey, kCardResetsValue, resets + 1);
    platform::debugOut("IOCARD: card incomplete, restart requested (%u)", resets + 1);
    return;
  }
  std::string message = kCardFailureText;
  if (joyWarriors == 0) message += "Joy-Warrior device not found.\n";
  if (ioWarriorInterfaces != kIoWarriorInterfaces) {
    char line[64];
    std::snprintf(line, sizeof line, "IO-Warrior device count = %d.\n", ioWarriorInterfaces);
    message += line;
  }
  setError(kErrorFlagError, message.c_str());
  // After a report the count starts at zero, so the next failure asks for restarts again.
  clearCardFailures();
  platform::debugOut("IOCARD: card failure reported");
}

}  // namespace krv::input::usbio
