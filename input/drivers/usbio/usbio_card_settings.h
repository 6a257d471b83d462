// What the USB IO card driver writes to the settings store: the selection its DIP
// switches make (ControlType, MotionType, MotionDrv, remembered in in_dips), and the
// count of failed starts that first asks for restarts (IOCARD_RESET, ShellState bit 0x2)
// and then reports the card failure in the error record.
#pragma once

#include <cstdint>

namespace krv::input::usbio {

inline constexpr const char* kDipsValue = "in_dips";
inline constexpr const char* kControlTypeValue = "ControlType";
inline constexpr const char* kMotionTypeValue = "MotionType";
inline constexpr const char* kMotionDrvValue = "MotionDrv";
inline constexpr const char* kCardResetsValue = "IOCARD_RESET";
inline constexpr const char* kShellStateValue = "ShellState";
inline constexpr uint32_t kShellRestartRequest = 0x2;
// Failed starts that ask for a restart before the failure is reported instead.
inline constexpr uint32_t kCardRestartsBeforeReport = 3;
inline constexpr const char* kCardFailureText = "Input card (IOCARD) failure.\n\n";

// Current card: writes in_dips, ControlType, MotionType and MotionDrv when in_dips is
// absent or its low byte differs from `dips`; settings changed by hand stay otherwise.
void applyDipSwitches(uint8_t dips);
// Earlier card (no DIP switches): in_dips 1, ControlType 1, MotionType 0 and no motion
// driver, when in_dips is absent or not 1.
void applyEarlierCardSelection();
// ControlType, written as 1 when absent.
uint32_t ensureControlType();

// A start found the card: the failure count begins again.
void clearCardFailures();
// A start found only part of the card (or none): counts towards the restart requests
// and, past them, writes the card failure with what was missing.
void countCardFailure(int joyWarriors, int ioWarriorInterfaces);

}  // namespace krv::input::usbio
