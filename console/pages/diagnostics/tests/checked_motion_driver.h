// A motion driver for the motion pages' tests: the real driver (configuration,
// kinematics, the limited loop and its control thread) with an output layer that
// records and checks instead of driving a board. It is the plug-in
// console_motion_checker; the pages reach it through the shell's binding like any
// driver, the test through the extra exports below (loading the same file shares the
// one copy).
//
// Checked for every call it gets:
//  - updateActuators: every command finite and within -1 .. 1;
//  - updateMotion: every pose value finite and within the platform's travel range;
//  - every output write: no actuator moved further since the previous write than the
//    speed limit allows for the time between them (MotionVelMax as the driver read it,
//    command units per millisecond of the clock the driver runs on).
// A breach is counted and the first one described.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CheckedDriverReport {
  int32_t initCalls;
  int32_t lastInitPeriod;
  int32_t closeCalls;
  int32_t settleCalls;
  int32_t updateActuatorsCalls;
  int32_t updateMotionCalls;
  int32_t outputWrites;
  int32_t violations;
  double largestStep;        // the largest move of one actuator between two writes
  double largestStepPerMs;   // and the largest per millisecond
  double speedLimitPerMs;    // the limit the last check used
  char firstViolation[256];
};

// Runs the driver's loop on this clock (a krv::platform::Clock*, e.g. the test's
// ManualClock); replaces (and closes) any driver made before. Call before initMotion.
typedef void (*CheckedDriverUseClockFn)(void* clock);
typedef void (*CheckedDriverReportFn)(struct CheckedDriverReport* out);
typedef void (*CheckedDriverResetFn)(void);
// The commands of the updateActuators calls, in order: count, and one into out[6].
typedef int32_t (*CheckedDriverCountFn)(void);
typedef int32_t (*CheckedDriverGetFn)(int32_t index, double out[6]);  // 0, or -1 outside
// Signals (refresh, enable, disable) the driver's control thread has handled so far,
// and a bounded wait until it has handled at least `count` (1) or not (0).
typedef uint64_t (*CheckedDriverSignalsFn)(void);
typedef int32_t (*CheckedDriverWaitSignalsFn)(uint64_t count, uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif
