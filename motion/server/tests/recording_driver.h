// A motion driver for tests: records every call it gets (updateMotion with the tick it
// came at) instead of moving anything. Built as three plug-ins:
//   motion_recorder                 all seven entry points
//   motion_recorder_required_only   only the four required ones
//   motion_recorder_incomplete      lacks updateActuators
// In-process tests reach the records through the recorder* exports below. A server in
// another process appends each call as a line to the file named by KRV_MOTION_RECORD_FILE:
//   "init <periodMs>", "close", "settle", "update <tick> <x> <y> <z> <roll> <pitch> <yaw>".
// KRV_MOTION_RECORD_CLOSE_RESULT (a number) is what closeMotion answers there.
// It also checks that one process at a time has it open: initMotion marks the open in
// "<file>.owner" (the process id) and writes "overlap <pid>" when another live process
// still has it open; closeMotion removes the mark. While "<file>.close-gate" exists,
// closeMotion waits (at most 10 s), as a real platform takes time to settle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RecordedUpdate {
  uint32_t tick;
  double position[3];
  double orientation[3];
};

// Where ticks come from (a test's manual clock); the steady clock in milliseconds when unset.
typedef uint32_t (*RecorderTickFn)(void* context);
typedef void (*RecorderSetTickSourceFn)(RecorderTickFn, void*);
typedef int32_t (*RecorderCountFn)(void);
typedef int32_t (*RecorderGetFn)(int32_t index, struct RecordedUpdate* out);  // 0, or -1 outside
typedef void (*RecorderResetFn)(void);                                        // records and results
typedef void (*RecorderSetResultFn)(int32_t result);
typedef int32_t (*RecorderCallsFn)(void);

inline constexpr const char* kRecorderFileEnv = "KRV_MOTION_RECORD_FILE";
inline constexpr const char* kRecorderCloseResultEnv = "KRV_MOTION_RECORD_CLOSE_RESULT";

#ifdef __cplusplus
}
#endif
