/* KrvMotionApi: the game's side of the cabinet's motion server. Plain C functions,
   32-bit ints and floats; link with -lKrvMotionApi (pkg-config krv-motion-api).

   KrvMotionInit makes the one connection of the process (the server is started when it
   is not running); KrvMotionClose drops it. While there is none, the functions return -1
   (KrvMotionInit and KrvMotionClose: 0). The server's own results (washout not enabled,
   bad effect handle, ...) are read with KrvMotionGetLastError.

   A call that fails on the way to the server or back (the server cannot be reached or
   died during the call) returns KRV_MOTION_CALL_FAILED; the failure code is kept for
   KrvMotionLastCallError. A call never waits longer than the bus timeout.
   krv_motion_api.hpp turns these failures into C++ exceptions.

   The functions are listed in the alphabetical order of their names, the order in which
   the cabinet's platform numbered them; KrvMotionLastCallError comes after them. Calls
   are meant to come from one thread; calls from several threads are serialised. */
#ifndef KORVANE_KRV_MOTION_API_H
#define KORVANE_KRV_MOTION_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KRV_MOTION_API __attribute__((visibility("default")))

#define KRV_MOTION_NOT_CONNECTED (-1)
/* Result of a call that failed between the game and the server. */
#define KRV_MOTION_CALL_FAILED (-2)

/* Codes KrvMotionLastCallError gives. */
#define KRV_MOTION_E_FAIL ((int32_t)0x80004005)
#define KRV_MOTION_E_UNREACHABLE ((int32_t)0x800706BA) /* no bus, the server cannot be started, or it died */
#define KRV_MOTION_E_OUTOFMEMORY ((int32_t)0x8007000E)
#define KRV_MOTION_E_NOT_ATTACHED ((int32_t)0x8004D001) /* the motion object is not attached for the game */

/* KrvMotionGetLastError codes (KM_ERRORS). */
enum KM_ERRORS {
  KM_SUCCESS = 0,
  KM_ERROR = -1,
  KM_ERROR_DEVICE_OPEN = -1001,
  KM_ERROR_DEVICE_INIT = -1002,
  KM_ERROR_DEVICE_CLOSE = -1003,
  KM_ERROR_DEVICE_UPDATE = -1004,
  KM_MOTION_NOT_ENABLED = -997,
  KM_TIMER_CREATE_FAILED = -996,
  KM_FILE_NOT_FOUND = -995,
  KM_INVALID_EFFECT_DATA = -994,
  KM_INVALID_EFFECT_HANDLE = -993,
  KM_INVALID_WASHOUT_PARAM = -992,
  KM_WASHOUT_NOT_ENABLED = -991,
  KM_WASHOUT_INVALID_PARAM = -990,
  KM_WASHOUT_BAD_INTERVAL = -989
};

/* Drops the connection after telling the server; 1, or 0 when not connected
   (KRV_MOTION_CALL_FAILED when that last call fails; the connection is dropped anyway). */
KRV_MOTION_API int32_t KrvMotionClose(void);
/* Kept for older games: does nothing, returns 0. */
KRV_MOTION_API int32_t KrvMotionDisableTimer(void);
/* Kept for older games: does nothing, returns 0. */
KRV_MOTION_API int32_t KrvMotionEnableTimer(int32_t intervalMs);
/* Kept for older games: does nothing (writes nothing), returns 0. */
KRV_MOTION_API int32_t KrvMotionGetInterval(int32_t* intervalMs);
/* The server's last result code (KM_ERRORS); reading it clears it. -1 when not connected
   or when the call fails (KrvMotionLastCallError then has the code). */
KRV_MOTION_API int32_t KrvMotionGetLastError(void);
/* Kept for older games: does nothing (writes nothing), returns 0. */
KRV_MOTION_API int32_t KrvMotionGetLimits(float* limits);
/* The platform command as last sent to the driver: position (m), orientation (rad).
   -1 when a pointer is NULL. */
KRV_MOTION_API int32_t KrvMotionGetPosition(float* x, float* y, float* z, float* roll, float* pitch, float* yaw);
/* Connects (when not yet connected) and tells the server. 1 when connected, 0 when the
   server cannot be reached (KrvMotionLastCallError tells why). */
KRV_MOTION_API int32_t KrvMotionInit(void);
/* Loads a motion effect file (text lines "frame, x, y, z (inches), roll, pitch, yaw
   (degrees)"). The server opens it: give a full path, or a name relative to the game's
   folder (the server works there while the game is attached). The handle, or -1 for a
   file without valid frames (KrvMotionGetLastError: KM_INVALID_EFFECT_DATA). */
KRV_MOTION_API int32_t KrvMotionLoadEffect(const char* fileName);
/* Plays a loaded effect once, coming from azimuth / elevation (degrees). */
KRV_MOTION_API int32_t KrvMotionPlayEffect(int32_t handle, float azimuth, float elevation);
/* Kept for older games: does nothing, returns 0. */
KRV_MOTION_API int32_t KrvMotionSetInterval(int32_t intervalMs);
/* A direct platform pose: position[3] x, y, z (m), orientation[3] roll, pitch, yaw (rad),
   added to the washout output. -1 when an array is NULL. */
KRV_MOTION_API int32_t KrvMotionSetPositionParams(const float position[3], const float orientation[3]);
/* The vehicle's motion, once per frame: angles[3] roll, pitch, yaw (rad), rates[3]
   (rad/s), accelerations[3] x, y, z (m/s^2) in the vehicle's frame. -1 when an array
   is NULL. */
KRV_MOTION_API int32_t KrvMotionSetWashoutParams(const float angles[3], const float rates[3], const float accelerations[3]);
/* Brings the platform to rest: washout output and effects stop, the driver settles. */
KRV_MOTION_API int32_t KrvMotionSettle(void);
/* Kept for older games: does nothing, returns 0. */
KRV_MOTION_API int32_t KrvMotionUpdate(void);
/* Kept for older games: does nothing, returns 0. */
KRV_MOTION_API int32_t _KrvMotionUpdateActuators(void);

/* The code of the last call that returned KRV_MOTION_CALL_FAILED (or failed in
   KrvMotionInit or KrvMotionGetLastError), 0 when none; reading it clears it. */
KRV_MOTION_API int32_t KrvMotionLastCallError(void);

#ifdef __cplusplus
}
#endif

#endif
