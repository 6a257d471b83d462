// The motion driver contract: seven plain C entry points exported by name by each
// motion driver plug-in (motionDrv with the analog-output board, mdi_none without
// hardware). One driver per process; every entry point may be called from any thread.
//
// States: closed -> initMotion -> open (enabled or disabled) -> closeMotion -> closed.
//   initMotion          any state. Closes an open driver first. Leaves it open, settled,
//                       enabled unless MotionDisable is set; or closed on failure.
//   closeMotion         open. Disables, settles, stops the loop and the control thread,
//                       closes the output. On -1003 the driver stays open.
//   updateMotion        open and enabled; a pose in metres and radians.
//   updateActuators     open and enabled; six normalised commands -1 (lowest) .. +1.
//   settleMotion        open. Lowers every actuator to -1 at the settle speed.
//   feedbackActuators   open. Current actuator positions; returns the actuator count.
//   getMotionRange      after the first initMotion. Travel range of one degree of freedom.
// Enable and disable come only from the named events KRV_MOTION_ENABLE and
// KRV_MOTION_DISABLE; KRV_MOTION_REFRESH re-reads the configuration.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes (the motion server's KM_ERROR_DEVICE_* values).
#define KM_ERROR_DEVICE_OPEN (-1001)
#define KM_ERROR_DEVICE_CLOSE (-1003)
#define KM_ERROR_DEVICE_UPDATE (-1004)

// Opens the driver; the loop period is MotionRefresh when that is >= 0, else periodMs.
// 0, or KM_ERROR_DEVICE_OPEN (output layer or signals unusable), KM_ERROR_DEVICE_CLOSE
// (an open driver could not be closed first).
int32_t initMotion(int32_t periodMs);
// 0, KM_ERROR_DEVICE_OPEN when not open, KM_ERROR_DEVICE_CLOSE when the output fails to close.
int32_t closeMotion(void);
// position x, y, z (m) and orientation roll, pitch, yaw (rad) are rewritten with the pose
// actually used; reach[i] = 1 where a three-crank actuator cannot reach its target.
// 0 or KM_ERROR_DEVICE_UPDATE.
int32_t updateMotion(double position[3], double orientation[3], int32_t reach[6]);
// 0, KM_ERROR_DEVICE_OPEN when not open, KM_ERROR_DEVICE_UPDATE when disabled or refused.
int32_t updateActuators(double command[6]);
// 0 or KM_ERROR_DEVICE_OPEN when not open.
int32_t settleMotion(void);
// Number of actuators of the platform (3 or 6), or KM_ERROR_DEVICE_OPEN. Fills out[6].
int32_t feedbackActuators(double out[6]);
// dof 0..5 = x, y, z (m), roll, pitch, yaw (rad); 0.0 before the first initMotion or for
// another dof. Every call ends the translation-to-tilt of the three-crank kinds.
double getMotionRange(int32_t dof);

typedef int32_t (*InitMotionFn)(int32_t);
typedef int32_t (*CloseMotionFn)(void);
typedef int32_t (*UpdateMotionFn)(double*, double*, int32_t*);
typedef int32_t (*UpdateActuatorsFn)(double*);
typedef int32_t (*SettleMotionFn)(void);
typedef int32_t (*FeedbackActuatorsFn)(double*);
typedef double (*GetMotionRangeFn)(int32_t);

#ifdef __cplusplus
}
#endif
